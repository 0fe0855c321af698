// The workbench on a large case file, in headless Chromium (needs `npm ci`
// and Debian's chromium, as the browser tests do):
//   python3 bench/gencases.py 1000000 > /tmp/1m.case
//   node bench/workbench.mjs /tmp/1m.case [build/veltran]
// Prints, each the median of 5: how long until the form is there after the
// page starts loading; from Retrieve to the ranking drawn (and the
// POST /retrieve alone, from Node); a casebase page, first and last,
// unfiltered, by index value and by name.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const file = process.argv[2];
if (!file) {
  console.error('usage: node bench/workbench.mjs CASEFILE [VELTRAN]');
  process.exit(2);
}
if (process.argv[3]) process.env.VELTRAN = path.resolve(process.argv[3]);
const { launch, serve } = await import(path.join(here, '..', 'tests', 'browser', 'support.mjs'));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const started = Date.now();
const server = await serve({ source: path.resolve(file), args: ['--quiet'] });
const cases = (await (await fetch(`${server.url}/health`)).json()).cases;
console.log(`start-up of serve on ${cases} cases: ${((Date.now() - started) / 1000).toFixed(1)} s`);
const browser = await launch();
try {
  const def = await (await fetch(`${server.url}/definition`)).json();
  const field = def.index[0];
  const symbol = def.fields.find((f) => f.name === field).symbols[0];
  const query = { problem: { [field]: symbol }, top: 5 };

  const loads = [];
  const draws = [];
  const bare = [];
  for (let i = 0; i < 5; i += 1) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const t0 = Date.now();
    await page.goto(`${server.url}/`);
    await page.getByRole('button', { name: 'Retrieve' }).waitFor();
    // The page marks when the form is there and when a ranking is drawn.
    loads.push(await page.evaluate(() => performance.getEntriesByName('veltran:form')[0].startTime));
    void t0;
    await page.getByLabel(field, { exact: true }).selectOption(symbol);
    const t1 = Date.now();
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await page.locator('#ranking tbody tr').first().waitFor({ timeout: 120000 });
    draws.push(await page.evaluate(() => {
      const [sent] = performance.getEntriesByName('veltran:retrieve').slice(-1);
      const [drawn] = performance.getEntriesByName('veltran:ranking').slice(-1);
      return drawn.startTime - sent.startTime;
    }));
    void t1;
    const t2 = Date.now();
    await (await fetch(`${server.url}/retrieve`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(query) })).text();
    bare.push(Date.now() - t2);
    await page.close();
  }
  console.log(`form shown, from the start of navigation: ${ms(median(loads))}`);
  console.log(`Retrieve to the ranking drawn:   ${ms(median(draws))}  (POST /retrieve alone: ${ms(median(bare))})`);

  const total = (await (await fetch(`${server.url}/health`)).json()).cases;
  for (const [label, q] of [
    ['casebase, first page', 'offset=0&limit=20'],
    ['casebase, last page', `offset=${total - 20}&limit=20`],
    [`casebase, ${field}:${symbol}, page 100`, `index=${field}%3A${symbol}&offset=2000&limit=20`],
    ['casebase, name holds "99999"', 'name=99999&limit=20'],
  ]) {
    const times = [];
    for (let i = 0; i < 5; i += 1) {
      const t = performance.now();
      await (await fetch(`${server.url}/cases?${q}`)).text();
      times.push(performance.now() - t);
    }
    console.log(`${label.padEnd(32)} ${ms(median(times))}`);
  }
} finally {
  await browser.close();
  await server.stop();
}
