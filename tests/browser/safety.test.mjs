// The workbench in a browser that also visits other sites: the page's own
// headers, POSTs only as JSON, and only for the address served.
import assert from 'node:assert/strict';
import http from 'node:http';
import { api, launch, run, serve } from './support.mjs';

// A raw request with a Host header of the test's choosing.
function request(port, { method = 'GET', path = '/', host, headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers: { ...headers, ...(host !== undefined ? { Host: host } : {}) }, timeout: 10000 }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('timed out')));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

async function withserver(body) {
  const server = await serve();
  try {
    await body(server);
  } finally {
    await server.stop();
  }
}

const QUERY = JSON.stringify({ problem: { symptom: 'jam' }, top: 2 });

await run({
  'the page and its assets: types, nosniff, a policy without inline script, and at most 100 KB': () => withserver(async (server) => {
    const page = await request(server.port, { path: '/' });
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
    assert.equal(page.headers['x-content-type-options'], 'nosniff');
    const csp = page.headers['content-security-policy'] || '';
    assert.match(csp, /script-src 'self'/);
    assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval/);
    let total = Buffer.byteLength(page.body);
    const assets = [...page.body.matchAll(/(?:src|href)="(\/page\/[^"]+)"/g)].map((m) => m[1]);
    const seen = new Set();
    const queue = [...assets];
    while (queue.length) {
      const asset = queue.shift();
      if (seen.has(asset)) continue;
      seen.add(asset);
      const res = await request(server.port, { path: asset });
      assert.equal(res.status, 200, asset);
      assert.equal(res.headers['x-content-type-options'], 'nosniff', asset);
      if (asset.endsWith('.js')) {
        assert.match(res.headers['content-type'], /^text\/javascript/, asset);
        for (const m of res.body.matchAll(/from '\.\/([^']+)'/g)) queue.push(`/page/${m[1]}`);
      }
      if (asset.endsWith('.css')) assert.match(res.headers['content-type'], /^text\/css/, asset);
      total += Buffer.byteLength(res.body);
    }
    assert.ok(seen.has('/page/consult.js') && seen.has('/page/quality.js'), [...seen].join(' '));
    assert.ok(total <= 100 * 1024, `${total} bytes`);
    // API answers are not cached.
    const health = await request(server.port, { path: '/health' });
    assert.match(health.headers['cache-control'] || '', /no-store/);
  }),

  'POST takes only application/json: anything else, or none, is 415': () => withserver(async (server) => {
    const table = [
      ['application/json', 200],
      ['application/json; charset=utf-8', 200],
      ['Application/JSON;charset=UTF-8', 200],
      ['text/plain', 415],
      ['text/plain; charset=utf-8', 415],
      ['application/x-www-form-urlencoded', 415],
      ['multipart/form-data; boundary=x', 415],
      ['application/jsonp', 415],
      [undefined, 415],
    ];
    for (const [type, status] of table) {
      const res = await request(server.port, { method: 'POST', path: '/retrieve', headers: type ? { 'Content-Type': type } : {}, body: QUERY });
      assert.equal(res.status, status, `${type}: ${res.body}`);
    }
    const add = await request(server.port, { method: 'POST', path: '/cases', headers: { 'Content-Type': 'text/plain' }, body: '{"name":"x","text":"case instance x is symptom = jam; solution is a = b; end;"}' });
    assert.equal(add.status, 415);
    const evals = await request(server.port, { method: 'POST', path: '/evaluations', headers: { 'Content-Type': 'text/plain' }, body: '{"target":"cost"}' });
    assert.equal(evals.status, 415);
  }),

  'a page of another site cannot add a case through the visitor\'s browser': () => withserver(async (server) => {
    // The other site: a page on another port (another origin) with a form
    // whose text/plain body is valid JSON, and a script with a "simple"
    // cross-origin fetch, which a browser sends without asking first.
    const name = '{"name":"evilform","text":"case instance e is symptom = jam; solution is a ';
    const value = ' b; end;"}';
    const html = `<!DOCTYPE html><form method="post" enctype="text/plain" action="${server.url}/cases">
<input type="hidden" name='${name}' value='${value}'></form>
<script>
fetch(${JSON.stringify(server.url + '/cases')}, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' },
  body: '{"name":"evilfetch","text":"case instance e is symptom = jam; solution is a = b; end;"}' })
  .then(() => { document.title = 'sent'; }, () => { document.title = 'refused'; });
</script>`;
    const other = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(html); });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${other.address().port}/`);
      await page.waitForFunction(() => document.title !== '');
      await Promise.all([page.waitForNavigation(), page.evaluate(() => document.forms[0].submit())]);
      const found = await api(server, 'GET', '/cases?name=evil');
      assert.deepEqual(found.data.cases.map((c) => c.name), []);
    } finally {
      await browser.close();
      other.close();
    }
  }),

  'only the address served: a foreign Host is refused, localhost and the address are served': () => withserver(async (server) => {
    const port = server.port;
    const table = [
      [`127.0.0.1:${port}`, true],
      [`localhost:${port}`, true],
      [`evil.example:${port}`, false],
      ['evil.example', false],
      [`127.0.0.1.nip.example:${port}`, false],
      [`localhost.evil.example:${port}`, false],
      [`127.0.0.2:${port}`, false],
    ];
    for (const [host, served] of table) {
      for (const [method, path, body] of [['GET', '/', undefined], ['GET', '/health', undefined], ['POST', '/retrieve', QUERY]]) {
        const res = await request(port, { method, path, host, headers: body ? { 'Content-Type': 'application/json' } : {}, body });
        if (served) assert.equal(res.status, 200, `${host} ${method} ${path}`);
        else assert.ok(res.status === 421 || res.status === 403, `${host} ${method} ${path}: ${res.status}`);
      }
    }
  }),

  'a DNS name that points to the server (rebinding) gets no page in the browser': () => withserver(async (server) => {
    const pw = await launch();
    try {
      const context = await pw.newContext();
      const page = await context.newPage();
      const direct = await page.goto(`http://localhost:${server.port}/`);
      assert.equal(direct.status(), 200);
      await page.getByRole('button', { name: 'Retrieve' }).waitFor();
    } finally {
      await pw.close();
    }
    // Chromium resolving a foreign name to the loopback address.
    const { needbrowser, chromiumpath } = await import('./support.mjs');
    const browser = await needbrowser().chromium.launch({
      executablePath: chromiumpath,
      args: ['--no-sandbox', '--disable-gpu', `--host-resolver-rules=MAP rebind.example 127.0.0.1`],
    });
    try {
      const page = await browser.newPage();
      const res = await page.goto(`http://rebind.example:${server.port}/`);
      assert.ok(res.status() === 421 || res.status() === 403, `status ${res.status()}`);
      assert.equal(await page.getByRole('button', { name: 'Retrieve' }).count(), 0);
    } finally {
      await browser.close();
    }
  }),
});
