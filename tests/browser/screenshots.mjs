// Screenshots of the workbench on the help desk example, at a phone's width
// (390 px) and a desktop's (1280 px):
//   node tests/browser/screenshots.mjs [OUTDIR]
// writes OUTDIR/workbench-{consult,quality,casebase}-{390,1280}.png (OUTDIR
// defaults to /tmp), and with --docs also docs/workbench-ranking.png, the
// README's picture: the top of the 1280 px consultation.
import path from 'node:path';
import { launch, root, serve } from './support.mjs';

const args = process.argv.slice(2);
const docs = args.includes('--docs');
const out = args.find((a) => !a.startsWith('--')) || '/tmp';
const server = await serve();
const browser = await launch();
try {
  for (const width of [390, 1280]) {
    const page = await browser.newPage({ viewport: { width, height: 900 } });
    await page.goto(server.url + '/');
    await page.getByLabel('model', { exact: true }).selectOption('laser');
    await page.getByLabel('symptom', { exact: true }).selectOption('streaks');
    await page.getByLabel('pages', { exact: true }).fill('210');
    await page.getByLabel('replaced', { exact: true }).fill('[toner]');
    await page.getByLabel('keywords', { exact: true }).fill('grey lines down the page');
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await page.locator('#ranking tbody tr').first().waitFor();
    await page.getByRole('button', { name: 'corona', exact: true }).click();
    await page.locator('#compare table').first().waitFor();
    await page.screenshot({ path: path.join(out, `workbench-consult-${width}.png`), fullPage: true });
    if (docs && width === 1280) {
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(root, 'docs', 'workbench-ranking.png'), clip: { x: 0, y: 0, width: 1280, height: 720 } });
    }
    await page.goto(server.url + '/#/quality');
    await page.getByLabel('Solution field').selectOption('advice');
    await page.getByRole('button', { name: 'Evaluate' }).click();
    await page.locator('#heatmap').waitFor();
    await page.screenshot({ path: path.join(out, `workbench-quality-${width}.png`), fullPage: true });
    await page.goto(server.url + '/#/casebase');
    await page.locator('#cases').waitFor();
    await page.screenshot({ path: path.join(out, `workbench-casebase-${width}.png`), fullPage: true });
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
