// What the browser tests share: a `veltran serve` on a copy of a case file,
// on a free port of 127.0.0.1, and headless Chromium driven by Playwright.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const program = process.env.VELTRAN || path.join(root, 'build', 'veltran');
export const chromiumpath = process.env.CHROMIUM || '/usr/bin/chromium';

// Exit code that ctest counts as a skipped test.
const SKIP = 77;

function loadplaywright() {
  const require = createRequire(path.join(root, 'package.json'));
  try {
    return require('playwright-core');
  } catch {
    return null;
  }
}

// Playwright and Chromium, or the test is skipped with a word why (outside
// CI, where both are installed by the README's command and must be there).
export function needbrowser() {
  const pw = loadplaywright();
  const missing = [];
  if (!pw) missing.push('playwright-core (run `npm ci` at the top of the repository)');
  if (!fs.existsSync(chromiumpath)) missing.push(`${chromiumpath} (apt-get install chromium)`);
  if (missing.length) {
    console.error(`missing: ${missing.join(', ')}`);
    process.exit(process.env.CI ? 1 : SKIP);
  }
  return pw;
}

export async function launch() {
  const pw = needbrowser();
  return pw.chromium.launch({
    executablePath: chromiumpath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    timeout: 30000,
  });
}

// A server on a copy of `source` (or of the text `content`): {url, port,
// file, stop(), log()}.
export async function serve({ source, content, args = [] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltran-browser-'));
  const file = path.join(dir, 'kb.case');
  if (content !== undefined) fs.writeFileSync(file, content);
  else fs.copyFileSync(source || path.join(root, 'examples', 'helpdesk.case'), file);
  const child = spawn(program, ['serve', file, '--port', '0', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no listening line in 20 s: ${log}`)), 20000);
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const m = /listening on (http:\/\/\S+)/.exec(log);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`serve exited with ${code}: ${log}`)); });
  });
  const port = Number(new URL(url).port);
  return {
    url,
    port,
    file,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const done = new Promise((resolve) => child.on('exit', resolve));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await done;
        clearTimeout(timer);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A JSON request to the server, from Node (not through the page).
export async function api(server, method, pathname, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const res = await fetch(server.url + pathname, init);
  const text = await res.text();
  let data = null;
  try { data = JSON.parse(text); } catch { data = text; }
  return { status: res.status, data, headers: res.headers };
}

// Runs the named cases one after another with a browser and a server each
// needs, and ends with the count of failures as the exit code.
export async function run(cases) {
  needbrowser();
  let failed = 0;
  for (const [name, body] of Object.entries(cases)) {
    const started = Date.now();
    try {
      await body();
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    }
  }
  const total = Object.keys(cases).length;
  console.log(`${total - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

// The ranking table as [case, score] rows, found by its header cells.
export async function rankingrows(page) {
  const table = page.getByRole('table').filter({ has: page.getByRole('columnheader', { name: 'Case', exact: true }) })
    .filter({ has: page.getByRole('columnheader', { name: 'Score', exact: true }) });
  await table.locator('tbody tr').first().waitFor();
  return table.evaluate((t) => {
    const heads = [...t.tHead.rows[0].cells].map((c) => c.textContent.trim());
    const ci = heads.indexOf('Case');
    const si = heads.indexOf('Score');
    return [...t.tBodies[0].rows].map((r) => [r.cells[ci].querySelector('button').textContent, r.cells[si].textContent.trim()]);
  });
}
