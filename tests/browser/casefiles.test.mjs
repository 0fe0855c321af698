// The workbench on case files other than the help desk, driven as a stranger
// would: the controls found by their labels, the buttons by their names. For
// each file: the form filled from one of its own cases, Retrieve, the table
// against POST /retrieve for the same query, keep (201, then 409), the
// casebase view, an evaluation of a solution field; and no console error,
// uncaught exception or dialog on the way. On one file also the keyboard
// alone and a phone's width; screenshots go to $SHOTS (default /tmp).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, rankingrows, root, run, serve } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const shots = process.env.SHOTS || '/tmp';
const KEPT = 'qa_kept_case';

// A JSON request from Node, with the Host the server serves.
async function api(server, method, pathname, body) {
  const init = { method, headers: { Host: `127.0.0.1:${server.port}`, Accept: 'application/json' } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(server.url + pathname, init);
  const text = await res.text();
  let data = text;
  try { data = JSON.parse(text); } catch { /* kept as text */ }
  return { status: res.status, data };
}

const IDENT = /^[A-Za-z][A-Za-z0-9_]*$/;

// A list value as a person types it at the console: symbols bare, numbers
// as they are, strings in quotes, nested lists in brackets.
function listtext(value) {
  if (Array.isArray(value)) return `[${value.map(listtext).join(' ')}]`;
  if (typeof value === 'number') return String(value);
  return IDENT.test(value) ? value : `'${value}'`;
}

function words(value) {
  return Array.isArray(value) ? value.flat(Infinity).map(String).join(' ') : String(value);
}

// Fills the form from `values` by the fields' labels, and gives the query
// that the page is expected to send for it.
async function fillform(page, def, values) {
  const query = { problem: {}, top: 5 };
  for (const field of def.fields) {
    const value = values[field.name];
    if (value === undefined) continue;
    const control = page.getByLabel(field.name, { exact: true });
    assert.equal(await control.count(), 1, `one control labelled ${field.name}`);
    if (field.type === 'enumeration') {
      await control.selectOption(String(value));
      query.problem[field.name] = value;
    } else if (field.type === 'number') {
      await control.fill(String(value));
      query.problem[field.name] = Number(String(value));
    } else if (field.name === 'keywords') {
      if (words(value) === '') continue;
      await control.fill(words(value));
      query.problem[field.name] = words(value);
    } else if (field.type === 'list') {
      const text = listtext(value);
      await control.fill(text);
      query.problem[field.name] = `${text};`;
    } else {
      if (String(value) === '') continue;
      await control.fill(String(value));
      query.problem[field.name] = String(value);
    }
  }
  return query;
}

// Every console error, uncaught exception and dialog of the page.
// Chromium itself logs every answer of 400 or more as a console error; the
// one 409 the round asks for (keeping a name twice) is expected, any other
// is a fault.
const EXPECTED409 = 'Failed to load resource: the server responded with a status of 409 (Conflict)';
function watch(page) {
  const faults = [];
  let conflicts = 0;
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    if (m.text() === EXPECTED409 && conflicts === 0) { conflicts += 1; return; }
    faults.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => faults.push(`page error: ${e.message}`));
  page.on('dialog', (d) => { faults.push(`dialog: ${d.message()}`); d.dismiss(); });
  return faults;
}

async function withpage(source, width, body) {
  const server = await serve({ source });
  const browser = await launch();
  const context = await browser.newContext({ viewport: { width, height: 900 } });
  context.setDefaultTimeout(15000);
  try {
    const page = await context.newPage();
    const faults = watch(page);
    await body(page, server);
    assert.deepEqual(faults, []);
  } finally {
    await browser.close();
    await server.stop();
  }
}

function nowider(page) {
  return page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
}

// The whole round on one file. `pick`: which stored case gives the query's
// values; `target`: the solution field to evaluate (the first one offered
// when not given).
function round(source, { pick = 'middle', target, sample = 40, answers, shot, evalfirst = false } = {}) {
  return () => withpage(source, 1280, async (page, server) => {
    const def = (await api(server, 'GET', '/definition')).data;
    const health = (await api(server, 'GET', '/health')).data;
    const offset = pick === 'first' ? 0 : Math.floor(health.cases / 2);
    const stored = pick === 'first' || pick === 'middle'
      ? (await api(server, 'GET', `/cases?offset=${offset}&limit=1`)).data.cases[0]
      : (await api(server, 'GET', `/cases/${pick}`)).data;

    await page.goto(`${server.url}/`);
    await page.getByRole('button', { name: 'Retrieve' }).waitFor();
    assert.equal(await page.locator('#casefile').textContent(), `· ${health.cases} case${health.cases === 1 ? '' : 's'}`);
    for (const field of def.fields) {
      const control = page.getByLabel(field.name, { exact: true });
      assert.equal(await control.count(), 1, `one control labelled ${field.name}`);
      const described = await control.evaluate((el) => (el.getAttribute('aria-describedby') || '').split(' ')
        .map((id) => (document.getElementById(id) || {}).textContent).join(' '));
      if (field.prompt !== undefined) assert.equal(described, field.prompt, field.name);
      else assert.ok(described.length > 0, `${field.name} is described`);
    }
    const query = await fillform(page, def, stored.problem);
    const sent = page.waitForRequest((r) => r.url().endsWith('/retrieve') && r.method() === 'POST');
    await page.getByRole('button', { name: 'Retrieve' }).click();
    assert.deepEqual(JSON.parse((await sent).postData()), query, 'the page sends what was typed');
    const expected = await api(server, 'POST', '/retrieve', query);
    assert.equal(expected.status, 200, JSON.stringify(expected.data));
    const result = expected.data;
    assert.deepEqual(await rankingrows(page), result.ranking.map((e) => [e.case, e.score.toFixed(4)]));
    assert.match(await page.locator('#candidates').textContent(), new RegExp(`^${result.candidates} candidates?;`));
    assert.equal(await page.locator('#ranking tr.retrieved button').textContent(), result.retrieved);
    assert.equal(await page.locator('#casetext').textContent(), result.case.text);
    if (result.printed) assert.equal(await page.locator('#printed').textContent(), result.printed);

    // Local fields the repairs asked for, answered and run again.
    if (answers) {
      assert.deepEqual(result.asked, Object.keys(answers));
      const local = (await api(server, 'GET', `/cases/${result.retrieved}`)).data.local;
      for (const [name, value] of Object.entries(answers)) {
        const control = page.getByLabel(name, { exact: true });
        const field = local.find((f) => f.name === name);
        const described = await control.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby')).textContent);
        if (field.prompt) assert.equal(described, field.prompt, name);
        await control.fill(String(value));
      }
      await page.getByRole('button', { name: 'Run again with these answers' }).click();
      const again = (await api(server, 'POST', '/retrieve', { ...query, answers })).data;
      await page.waitForFunction((text) => document.querySelector('#casetext')?.textContent === text, again.case.text);
      if (again.printed) assert.equal(await page.locator('#printed').textContent(), again.printed);
    }
    if (shot) await page.screenshot({ path: path.join(shots, `wbqa-${shot}-consult.png`), fullPage: true });

    // An evaluation of a solution field, its figures against the endpoint's.
    async function evaluation() {
      await page.getByRole('link', { name: 'Quality', exact: true }).click();
      const targets = (await api(server, 'GET', '/evaluations')).data.targets;
      assert.ok(targets.length > 0, 'some solution field to evaluate');
      const chosen = target || targets[0];
      await page.getByLabel('Solution field').selectOption(chosen);
      await page.getByLabel('Sample size').fill(String(sample));
      const started = page.waitForResponse((r) => r.url().endsWith('/evaluations') && r.request().method() === 'POST');
      await page.getByRole('button', { name: 'Evaluate' }).click();
      assert.equal((await started).status(), 202);
      await page.getByRole('heading', { name: `Leave-one-out on ${chosen}` }).waitFor({ timeout: 60000 });
      const id = new URLSearchParams(new URL(page.url()).hash.split('?')[1]).get('run');
      const done = (await api(server, 'GET', `/evaluations/${id}`)).data;
      assert.equal(done.state, 'done');
      const figures = Object.fromEntries(await page.locator('.figure').evaluateAll((els) => els.map((e) => [e.querySelector('span').textContent, e.querySelector('b').textContent])));
      assert.equal(figures.cases, String(done.result.cases));
      assert.equal(figures.answered, String(done.result.answered));
      assert.equal(figures['no candidate'], String(done.result.nocandidate));
      if (done.result.points) {
        assert.equal(figures['mean abs error'], done.result.mae === null ? '–' : done.result.mae.toFixed(4));
        if (done.result.points.length) assert.equal(await page.locator('#scatter circle').count(), done.result.points.length);
        else await page.locator('#scatter-none').waitFor();
      } else {
        assert.equal(await page.locator('#heatmap rect').count(), done.result.matrix.rows.length * done.result.matrix.columns.length);
      }
      if (shot) await page.screenshot({ path: path.join(shots, `wbqa-${shot}-quality.png`), fullPage: true });
      assert.equal(await page.locator('#problem').textContent(), '', 'no problem shown');
    }
    if (evalfirst) {
      // Before the keep (on a file of one case: no candidate at all), and
      // then Back to the consultation, which runs again.
      await evaluation();
      await page.goBack();
      await page.goBack();
      await rankingrows(page);
    }

    // Keep: 201, then 409 for the same name with the form kept.
    const kept = page.waitForResponse((r) => r.url().endsWith('/cases') && r.request().method() === 'POST');
    await page.getByLabel('Name', { exact: true }).fill(KEPT);
    await page.getByRole('button', { name: 'Keep this case' }).click();
    assert.equal((await kept).status(), 201);
    await page.getByText(`Kept as ${KEPT}`).waitFor();
    const count = `· ${health.cases + 1} cases`;
    await page.waitForFunction((text) => document.getElementById('casefile').textContent === text, count);
    const again = page.waitForResponse((r) => r.url().endsWith('/cases') && r.request().method() === 'POST');
    await page.getByRole('button', { name: 'Keep this case' }).click();
    assert.equal((await again).status(), 409);
    await page.getByText(`The name ${KEPT} is taken`).waitFor();
    assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), KEPT);
    assert.ok(fs.readFileSync(server.file, 'utf8').includes(`case instance ${KEPT} is`));
    const after = (await api(server, 'POST', '/retrieve', { ...query, top: 1000000 })).data;
    assert.ok(after.ranking.some((e) => e.case === KEPT), 'the next retrieval finds the kept case');

    // The casebase: the count, the kept case found by name, opened.
    await page.getByRole('link', { name: 'Casebase', exact: true }).click();
    await page.locator('#case-count').waitFor();
    const total = health.cases + 1;
    assert.equal(await page.locator('#case-count').textContent(), `Cases 1 to ${Math.min(20, total)} of ${total}`);
    await page.getByLabel('Case name contains').fill(KEPT);
    await page.getByRole('button', { name: 'Filter' }).click();
    await page.getByRole('link', { name: KEPT, exact: true }).click();
    await page.getByRole('heading', { name: `Case ${KEPT}` }).waitFor();
    const own = (await api(server, 'GET', `/cases/${KEPT}`)).data;
    await page.locator('main pre').waitFor();
    assert.equal(await page.locator('main pre').textContent(), own.text);
    if (def.index.length) {
      // Filtered by the first index field's value of the kept case.
      const field = def.index[0];
      const value = own.problem[field];
      if (typeof value === 'string') {
        await page.getByRole('link', { name: 'Casebase', exact: true }).click();
        await page.getByLabel('Index value').selectOption(`${field}:${value}`);
        await page.locator('#caselist').evaluate((el) => { el.dataset.old = '1'; });
        await page.getByRole('button', { name: 'Filter' }).click();
        const listed = (await api(server, 'GET', `/cases?index=${encodeURIComponent(`${field}:${value}`)}&limit=20`)).data;
        const count = `Cases 1 to ${listed.cases.length} of ${listed.total}`;
        // The filtered view replaces the whole one (its address changes first).
        await page.waitForFunction(() => document.querySelector('#caselist:not([data-old]) #case-count'));
        assert.equal(await page.locator('#case-count').textContent(), count);
        assert.deepEqual(await page.locator('#cases tbody tr td:first-child').allTextContents(), listed.cases.map((c) => c.name));
      }
    }

    if (!evalfirst) await evaluation();
    assert.equal(await page.locator('#problem').textContent(), '', 'no problem shown');
  });
}

function casefile(name) {
  return path.join(here, 'casefiles', name);
}

function generated(count) {
  const file = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'veltran-gen-')), 'gen.case');
  fs.writeFileSync(file, execFileSync('python3', [path.join(root, 'bench', 'gencases.py'), String(count)], { maxBuffer: 1 << 28 }));
  return file;
}

// Tab from the top of the page, collecting what gets the focus, until
// `wanted` is reached (or 200 stops).
async function tabto(page, wanted) {
  const stops = [];
  for (let i = 0; i < 200; i += 1) {
    await page.keyboard.press('Tab');
    const here = await page.evaluate(() => {
      const el = document.activeElement;
      const label = el.labels && el.labels[0] ? el.labels[0].textContent : (el.getAttribute('aria-label') || el.textContent.trim());
      const style = getComputedStyle(el);
      return { label, tag: el.tagName, outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
    });
    stops.push(here);
    if (here.label === wanted) return stops;
  }
  throw new Error(`${wanted} not reached by Tab: ${stops.map((s) => s.label).join(' | ')}`);
}

const everything = casefile('everything.case');

await run({
  'every kind of field, two indexes, markup and non-ASCII text, fields named top and adapt': round(everything, { pick: 'first', target: 'advice', shot: 'everything' }),
  'local fields the repairs ask for (a symbol, a string of digits, a number), answered in the page, and pr actions': round(everything, { pick: 'second', target: 'cost', answers: { inspected: 'yes', checker: '42', load: 12 } }),
  'examples/helpdesk.case': round(path.join(root, 'examples', 'helpdesk.case')),
  'examples/kitchen.case': round(path.join(root, 'examples', 'kitchen.case')),
  'examples/cars.case': round(path.join(root, 'examples', 'cars.case'), { shot: 'cars' }),
  'examples/penguins.case': round(path.join(root, 'examples', 'penguins.case')),
  'a casebase of a single case, a number evaluated with no candidate': round(casefile('single.case'), { pick: 'first', target: 'cost', shot: 'single', evalfirst: true }),
  'a casebase of a single case, a symbol evaluated with no candidate': round(casefile('single.case'), { pick: 'first', target: 'answer', evalfirst: true }),
  'a generated casebase of 2000 cases': round(generated(2000), { sample: 100, shot: 'generated' }),

  'by keyboard alone on another file: Tab reaches every control in order, Enter submits': () => withpage(everything, 1280, async (page, server) => {
    const def = (await api(server, 'GET', '/definition')).data;
    await page.goto(`${server.url}/`);
    await page.getByRole('button', { name: 'Retrieve' }).waitFor();
    const stops = await tabto(page, 'Retrieve');
    const labels = stops.map((s) => s.label);
    const order = def.fields.map((f) => labels.indexOf(f.name));
    assert.ok(order.every((i) => i >= 0), `every field reached: ${labels.join(' | ')}`);
    assert.deepEqual(order, [...order].sort((a, b) => a - b), 'in the order of the definition');
    for (const s of stops) assert.ok(s.outline, `visible focus on ${s.label}`);
    // Back to the first field, typed, and Enter in a text field submits.
    await page.getByLabel('colour', { exact: true }).focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.getByLabel('shape', { exact: true }).inputValue(), 'round');
    await page.getByLabel('owner', { exact: true }).focus();
    await page.keyboard.type('Zoë <z@x.org> & "co"');
    await page.keyboard.press('Enter');
    const rows = await rankingrows(page);
    assert.ok(rows.length > 0);
    // The focus went to the ranking; Tab goes on to the case names.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ranking-title');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), rows[0][0]);
    await page.keyboard.press('Enter');
    await page.locator('#compare table').first().waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#compare').isHidden(), true);
    // The keep form by keyboard: Tab to Name, type, Enter.
    await tabto(page, 'Name');
    await page.keyboard.type(KEPT);
    await page.keyboard.press('Enter');
    await page.getByText(`Kept as ${KEPT}`).waitFor();
    // The Quality view by keyboard: its controls in order, Enter in the
    // sample size starts the run.
    await page.goto(`${server.url}/#/quality`);
    await page.getByLabel('Solution field').waitFor();
    const quality = (await tabto(page, 'Evaluate')).map((s) => s.label);
    const want = ['Solution field', 'Sample size', 'Adapt the retrieved case first', 'Evaluate'];
    assert.deepEqual(want.map((w) => quality.indexOf(w)).every((i, k, all) => i >= 0 && (k === 0 || i > all[k - 1])), true, quality.join(' | '));
    await page.getByLabel('Sample size').focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: /^Leave-one-out on / }).waitFor({ timeout: 60000 });
  }),

  'index constraints on two index fields, abstractions among them, equal POST /retrieve': () => withpage(everything, 1280, async (page, server) => {
    const query = { problem: { colour: 'blue', size: 40 }, constraints: { colour: 'cool', shape: 'angular' }, top: 5 };
    const expected = (await api(server, 'POST', '/retrieve', query)).data;
    await page.goto(`${server.url}/`);
    await page.getByLabel('colour', { exact: true }).selectOption('blue');
    await page.getByLabel('size', { exact: true }).fill('40');
    await page.getByLabel('Index constraints separately').check();
    await page.getByLabel('Constraint: colour', { exact: true }).selectOption('cool');
    await page.getByLabel('Constraint: shape', { exact: true }).selectOption('angular');
    const sent = page.waitForRequest((r) => r.url().endsWith('/retrieve'));
    await page.getByRole('button', { name: 'Retrieve' }).click();
    assert.deepEqual(JSON.parse((await sent).postData()), query);
    assert.deepEqual(await rankingrows(page), expected.ranking.map((e) => [e.case, e.score.toFixed(4)]));
  }),

  'a string longer than 50 bytes of UTF-8 is refused in the form, before the server': () => withpage(everything, 1280, async (page, server) => {
    let posted = 0;
    page.on('request', (r) => { if (r.url().endsWith('/retrieve')) posted += 1; });
    await page.goto(`${server.url}/`);
    await page.getByLabel('colour', { exact: true }).selectOption('red');
    await page.getByLabel('owner', { exact: true }).fill('東'.repeat(17));
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await page.getByText('owner is longer than the 50 characters a string holds (51 bytes').waitFor();
    assert.equal(posted, 0);
    // 16 of them (48 bytes) are taken.
    await page.getByLabel('owner', { exact: true }).fill('東'.repeat(16));
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await rankingrows(page);
  }),

  'leaving the Quality view before its solution fields come leaves the next view alone': () => withpage(everything, 1280, async (page, server) => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/evaluations', async (r) => { await held; await r.continue(); });
    await page.goto(`${server.url}/#/quality`);
    await page.getByRole('heading', { name: 'Quality' }).waitFor();
    await page.getByRole('link', { name: 'Casebase', exact: true }).click();
    await page.locator('#cases').waitFor();
    const answered = page.waitForResponse((r) => r.url().endsWith('/evaluations'));
    release();
    await answered;
    await page.evaluate(() => new Promise((resolve) => { setTimeout(resolve, 100); }));
    assert.equal(await page.getByLabel('Solution field').count(), 0, 'no Quality form in the casebase view');
    assert.equal(await page.locator('main h1').allTextContents().then((t) => t.join('|')), 'Casebase');
  }),

  'at 390 px wide, every view of another file fits the window': () => withpage(everything, 390, async (page, server) => {
    await page.goto(`${server.url}/`);
    await page.getByLabel('colour', { exact: true }).selectOption('blue');
    await page.getByLabel('shape', { exact: true }).selectOption('square');
    await page.getByLabel('size', { exact: true }).fill('70');
    await page.getByLabel('parts', { exact: true }).fill("[wheel 'a long spare part name' [nut washer]]");
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await rankingrows(page);
    await page.getByRole('button', { name: 'second', exact: true }).click();
    await page.locator('#compare table').first().waitFor();
    assert.ok(await nowider(page), 'consult fits');
    await page.screenshot({ path: path.join(shots, 'wbqa-everything-consult-390.png'), fullPage: true });
    await page.goto(`${server.url}/#/casebase`);
    await page.locator('#cases').waitFor();
    assert.ok(await nowider(page), 'casebase fits');
    await page.goto(`${server.url}/#/case/first`);
    await page.locator('main pre').waitFor();
    assert.ok(await nowider(page), 'a case fits');
    await page.screenshot({ path: path.join(shots, 'wbqa-everything-case-390.png'), fullPage: true });
    await page.goto(`${server.url}/#/quality`);
    await page.getByLabel('Solution field').selectOption('advice');
    await page.getByRole('button', { name: 'Evaluate' }).click();
    await page.locator('#heatmap').waitFor();
    assert.ok(await nowider(page), 'quality fits');
    await page.screenshot({ path: path.join(shots, 'wbqa-everything-quality-390.png'), fullPage: true });
  }),
});
