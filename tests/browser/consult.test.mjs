// The workbench's consultation in headless Chromium: the form made from the
// definition, the ranking against POST /retrieve, reload and Back, keeping a
// case, markup in a case, and the whole thing by keyboard alone.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { api, launch, rankingrows, run, serve } from './support.mjs';

const QUERY = {
  problem: { model: 'laser', symptom: 'streaks', pages: 210, replaced: '[toner];', keywords: 'grey lines down the page' },
  top: 5,
};

// Fills the consultation form as a person would, by the fields' labels.
async function fillform(page) {
  await page.getByLabel('model', { exact: true }).selectOption('laser');
  await page.getByLabel('symptom', { exact: true }).selectOption('streaks');
  await page.getByLabel('pages', { exact: true }).fill('210');
  await page.getByLabel('replaced', { exact: true }).fill('[toner]');
  await page.getByLabel('keywords', { exact: true }).fill('grey lines down the page');
}

function expectedrows(result) {
  return result.ranking.map((e) => [e.case, e.score.toFixed(4)]);
}

function watch(page) {
  const faults = [];
  page.on('pageerror', (e) => faults.push(`page error: ${e.message}`));
  page.on('dialog', (d) => { faults.push(`dialog: ${d.message()}`); d.dismiss(); });
  return faults;
}

async function withpage(options, body) {
  const server = await serve(options);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const faults = watch(page);
    await body(page, server);
    assert.deepEqual(faults, []);
  } finally {
    await browser.close();
    await server.stop();
  }
}

await run({
  'the form has one control per field, labelled by its name and described by its prompt': () => withpage({}, async (page, server) => {
    const def = (await api(server, 'GET', '/definition')).data;
    await page.goto(`${server.url}/`);
    await page.getByRole('button', { name: 'Retrieve' }).waitFor();
    const order = [];
    for (const field of def.fields) {
      const control = page.getByLabel(field.name, { exact: true });
      assert.equal(await control.count(), 1, field.name);
      const described = await control.evaluate((el) => el.getAttribute('aria-describedby').split(' ')
        .map((id) => document.getElementById(id).textContent).join(' '));
      assert.equal(described, field.prompt, field.name);
      order.push(await control.evaluate((el) => [...document.querySelectorAll('form input, form select')].indexOf(el)));
      if (field.type === 'enumeration') {
        const options = await control.evaluate((el) => [...el.options].map((o) => o.value));
        assert.deepEqual(options, ['', ...field.symbols], field.name);
      }
      assert.equal(await control.evaluate((el) => el.required), def.index.includes(field.name), field.name);
    }
    assert.deepEqual(order, [...order].sort((a, b) => a - b), 'controls in the order of the definition');
    assert.equal(await page.getByLabel('Candidates to show (top)', { exact: true }).inputValue(), '5');
    assert.equal(await page.getByLabel('Adapt the retrieved case (adapt)', { exact: true }).isChecked(), true);
  }),

  'a whole consultation: its table equals POST /retrieve, and reload and Back repeat it': () => withpage({}, async (page, server) => {
    const expected = (await api(server, 'POST', '/retrieve', QUERY)).data;
    await page.goto(`${server.url}/`);
    await fillform(page);
    await page.getByRole('button', { name: 'Retrieve' }).click();
    assert.deepEqual(await rankingrows(page), expectedrows(expected));
    const count = await page.locator('#candidates').textContent();
    assert.match(count, new RegExp(`^${expected.candidates} candidates`));
    const marked = await page.locator('#ranking tr.retrieved button').textContent();
    assert.equal(marked, expected.retrieved);
    // Every bar speaks its shares in words, four decimals each.
    const first = expected.ranking[0];
    const words = await page.locator('#ranking tbody tr').first().locator('.bartext').textContent();
    for (const [name, share] of Object.entries(first.fields)) assert.ok(words.includes(`${name} ${share.toFixed(4)}`), words);
    const spoken = await page.getByRole('img', { name: `Shares of the score of ${first.case}: ${words}`, exact: true }).count();
    assert.equal(spoken, 1, 'the bar is an image whose name is its shares');
    // The legend names each field that has a share.
    const legend = await page.locator('.legend li').allTextContents();
    for (const name of Object.keys(first.fields)) assert.ok(legend.includes(name), `${name} in ${legend}`);
    // The adapted case, as the printer writes it, and what pr printed.
    assert.equal(await page.locator('#casetext').textContent(), expected.case.text);
    // The case beside the query.
    const other = expected.ranking[1].case;
    await page.getByRole('button', { name: other, exact: true }).click();
    const stored = (await api(server, 'GET', `/cases/${other}`)).data;
    const compared = page.locator('#compare table').first();
    await compared.waitFor();
    const rows = await compared.evaluate((t) => Object.fromEntries([...t.tBodies[0].rows].map((r) => [r.cells[0].textContent, [...r.cells].slice(1).map((c) => c.textContent)])));
    assert.deepEqual(rows.pages, ['210', String(stored.problem.pages), expected.ranking[1].fields.pages.toFixed(4)]);
    assert.deepEqual(rows.model, ['laser', stored.problem.model, expected.ranking[1].fields.model.toFixed(4)]);
    // Reload shows the same ranking; Back returns to the empty form.
    await page.reload();
    assert.deepEqual(await rankingrows(page), expectedrows(expected));
    assert.equal(await page.getByLabel('pages', { exact: true }).inputValue(), '210');
    await page.getByRole('link', { name: 'Casebase' }).click();
    await page.locator('#cases').waitFor();
    await page.goBack();
    assert.deepEqual(await rankingrows(page), expectedrows(expected));
    await page.goBack();
    await page.waitForFunction(() => !document.querySelector('#ranking'));
  }),

  'index constraints given separately, an abstraction among them, as menu choice 2 takes them': () => withpage({}, async (page, server) => {
    const query = { problem: { model: 'laser', pages: 100 }, constraints: { symptom: 'printquality' }, top: 3, adapt: false };
    const expected = (await api(server, 'POST', '/retrieve', query)).data;
    assert.ok(expected.candidates > 3, 'the abstraction stands for several symptoms');
    await page.goto(`${server.url}/`);
    await page.getByLabel('model', { exact: true }).selectOption('laser');
    await page.getByLabel('pages', { exact: true }).fill('100');
    await page.getByLabel('Index constraints separately').check();
    await page.getByLabel('Constraint: symptom').selectOption('printquality');
    await page.getByLabel('Candidates to show (top)', { exact: true }).fill('3');
    await page.getByLabel('Adapt the retrieved case (adapt)', { exact: true }).uncheck();
    await page.getByRole('button', { name: 'Retrieve' }).click();
    assert.deepEqual(await rankingrows(page), expectedrows(expected));
    assert.match(await page.locator('#candidates').textContent(), new RegExp(`^${expected.candidates} candidates; the best 3 shown`));
    // Without adapt, the case to keep is the retrieved one.
    assert.equal(await page.getByRole('heading', { name: 'Retrieved case' }).count(), 1);
    assert.equal(await page.locator('#casetext').textContent(), expected.case.text);
  }),

  'local fields the repairs ask for get inputs, and the consultation runs again with the answers': () => withpage({}, async (page, server) => {
    // The fuser case has a local field `warranty` that its rule asks for.
    const query = { problem: { model: 'laser', symptom: 'noisy', pages: 90, keywords: 'grinding noise' }, top: 5 };
    const first = (await api(server, 'POST', '/retrieve', query)).data;
    if (!first.asked || !first.asked.length) throw new Error(`the example asks nothing for ${JSON.stringify(query)}: ${JSON.stringify(first)}`);
    await page.goto(`${server.url}/`);
    await page.getByLabel('model', { exact: true }).selectOption('laser');
    await page.getByLabel('symptom', { exact: true }).selectOption('noisy');
    await page.getByLabel('pages', { exact: true }).fill('90');
    await page.getByLabel('keywords', { exact: true }).fill('grinding noise');
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await rankingrows(page);
    const field = first.asked[0];
    await page.getByLabel(field, { exact: true }).fill('yes');
    await page.getByRole('button', { name: 'Run again with these answers' }).click();
    const again = (await api(server, 'POST', '/retrieve', { ...query, answers: { [field]: 'yes' } })).data;
    await page.waitForFunction((text) => document.querySelector('#casetext') && document.querySelector('#casetext').textContent === text, again.case.text);
    assert.notEqual(again.case.text, first.case.text, 'the answer changes the adapted case');
  }),

  'keep a case: 201, then 409 for the same name, then it is in the casebase view, the file and the next ranking': () => withpage({}, async (page, server) => {
    await page.goto(`${server.url}/`);
    await fillform(page);
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await rankingrows(page);
    const name = page.getByLabel('Name', { exact: true });
    await name.fill('keptstreaks');
    await page.getByRole('button', { name: 'Keep this case' }).click();
    const message = page.locator('#keep-message');
    await page.waitForFunction(() => document.querySelector('#keep-message').textContent !== '');
    assert.match(await message.textContent(), /^Kept as keptstreaks/);
    assert.match(fs.readFileSync(server.file, 'utf8'), /case instance keptstreaks is/);
    await page.getByRole('button', { name: 'Keep this case' }).click();
    await page.waitForFunction(() => /taken/.test(document.querySelector('#keep-message').textContent));
    const taken = await message.textContent();
    assert.ok(taken.includes('keptstreaks') && taken.includes('taken'), taken);
    assert.equal(await name.inputValue(), 'keptstreaks', 'the form is kept');
    // A name the shell refuses: 400, said in words.
    await name.fill('bad name');
    await page.getByRole('button', { name: 'Keep this case' }).click();
    await page.waitForFunction(() => /^Not kept: /.test(document.querySelector('#keep-message').textContent));
    assert.equal((fs.readFileSync(server.file, 'utf8').match(/case instance keptstreaks is/g) || []).length, 1);
    // The next retrieval finds it.
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('#ranking tbody button')].some((b) => b.textContent === 'keptstreaks'));
    // The casebase view lists it, filtered by name, and opens it.
    await page.getByRole('link', { name: 'Casebase' }).click();
    await page.getByLabel('Case name contains').fill('kept');
    await page.getByLabel('Case name contains').press('Enter');
    await page.waitForFunction(() => /of 1$/.test((document.querySelector('#case-count') || {}).textContent || ''));
    await page.getByRole('link', { name: 'keptstreaks', exact: true }).click();
    await page.getByRole('heading', { name: 'Case keptstreaks' }).waitFor();
    await page.locator('pre').filter({ hasText: 'case instance keptstreaks is' }).waitFor();
  }),

  'the casebase view pages from the server and filters by an index value': () => withpage({}, async (page, server) => {
    const all = (await api(server, 'GET', '/cases?limit=100')).data;
    await page.goto(`${server.url}/#/casebase`);
    await page.locator('#cases').waitFor();
    assert.equal(await page.locator('#case-count').textContent(), `Cases 1 to ${Math.min(20, all.total)} of ${all.total}`);
    const names = await page.locator('#cases tbody tr td:first-child a').allTextContents();
    assert.deepEqual(names, all.cases.slice(0, 20).map((c) => c.name));
    await page.getByLabel('Index value').selectOption('symptom:mechanical');
    await page.getByRole('button', { name: 'Filter' }).click();
    const want = all.cases.filter((c) => ['jam', 'noisy'].includes(c.problem.symptom)).map((c) => c.name);
    await page.waitForFunction((n) => new RegExp(`of ${n}$`).test((document.querySelector('#case-count') || {}).textContent || ''), want.length);
    assert.deepEqual(await page.locator('#cases tbody tr td:first-child a').allTextContents(), want);
    assert.match(page.url(), /index=symptom%3Amechanical/);
  }),

  'markup in a case is shown as text': () => withpage({ content: fs.readFileSync(new URL('./markup.case', import.meta.url), 'utf8') }, async (page, server) => {
    const markup = '<img src=x onerror=alert(1)>';
    await page.goto(`${server.url}/`);
    // The prompt itself holds markup too.
    await page.getByText('Whose is it? <b>bold</b>').waitFor();
    await page.getByLabel('kind', { exact: true }).selectOption('alpha');
    await page.getByLabel('owner', { exact: true }).fill(markup);
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await rankingrows(page);
    await page.getByRole('button', { name: 'c1', exact: true }).click();
    await page.locator('#compare table').first().waitFor();
    const cells = await page.locator('#compare td').allTextContents();
    assert.ok(cells.filter((t) => t === markup).length >= 2, `the user's and the case's value: ${cells}`);
    assert.ok(cells.includes('<script>alert(2)</script>'), cells.join('|'));
    assert.ok((await page.locator('#casetext').textContent()).includes(markup));
    await page.goto(`${server.url}/#/casebase`);
    await page.locator('#cases').waitFor();
    assert.ok((await page.locator('#cases').textContent()).includes('<script>alert(2)</script>'));
    assert.equal(await page.locator('main img, main script, main b').count(), 0);
  }),

  'a consultation by keyboard alone, with the focus always visible': () => withpage({}, async (page, server) => {
    const expected = (await api(server, 'POST', '/retrieve', { problem: { model: 'laser', symptom: 'jam', pages: 220 }, top: 5 })).data;
    await page.goto(`${server.url}/`);
    await page.getByRole('button', { name: 'Retrieve' }).waitFor();
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      const label = el.labels && el.labels[0] ? el.labels[0].textContent : el.textContent;
      return { tag: el.tagName, label, outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };
    });
    // Tab until the first field's control: every stop shows where it is.
    let where;
    for (let i = 0; i < 10; i += 1) {
      await page.keyboard.press('Tab');
      where = await focused();
      assert.ok(where.outline !== 'none' && where.width >= 2, `visible focus on ${where.tag} ${where.label}`);
      if (where.label === 'model') break;
    }
    assert.equal(where.label, 'model');
    await page.keyboard.press('ArrowDown'); // laser
    await page.keyboard.press('Tab');
    assert.equal((await focused()).label, 'symptom');
    for (let i = 0; i < 4; i += 1) await page.keyboard.press('ArrowDown'); // jam
    await page.keyboard.press('Tab');
    assert.equal((await focused()).label, 'pages');
    await page.keyboard.type('220');
    await page.keyboard.press('Enter');
    assert.deepEqual(await rankingrows(page), expectedrows(expected));
    // The focus moves to the ranking; Tab reaches the first case's button.
    assert.equal((await focused()).label, 'Ranking');
    await page.keyboard.press('Tab');
    const button = await focused();
    assert.equal(button.label, expected.ranking[0].case);
    await page.keyboard.press('Enter');
    await page.locator('#compare table').first().waitFor();
    assert.match((await focused()).label, / beside your problem$/);
    // Escape closes it and gives the focus back to the case's button.
    await page.keyboard.press('Escape');
    assert.equal((await focused()).label, expected.ranking[0].case);
    assert.equal(await page.locator('#compare').isHidden(), true);
    await page.keyboard.press('Enter');
    await page.locator('#compare table').first().waitFor();
    // Keep it by keyboard: Tab to the name, type, Enter.
    for (let i = 0; i < 40 && (await focused()).label !== 'Name'; i += 1) await page.keyboard.press('Tab');
    assert.equal((await focused()).label, 'Name');
    await page.keyboard.type('bykeyboard');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /^Kept as bykeyboard/.test(document.querySelector('#keep-message').textContent));
  }),

  'at 390 and at 1280 pixels no view is wider than the window': async () => {
    const server = await serve();
    const browser = await launch();
    try {
      for (const width of [390, 1280]) {
        const page = await browser.newPage({ viewport: { width, height: 844 } });
        await page.goto(`${server.url}/`);
        await fillform(page);
        await page.getByRole('button', { name: 'Retrieve' }).click();
        await rankingrows(page);
        await page.getByRole('button', { name: 'corona', exact: true }).click();
        await page.locator('#compare table').first().waitFor();
        const views = [['consult', null], ['casebase', '#cases'], ['quality', 'form'], ['case/corona', 'pre']];
        for (const [view, ready] of views) {
          if (ready) {
            await page.goto(`${server.url}/#/${view}`);
            await page.locator(ready).first().waitFor();
          }
          const wide = await page.evaluate(() => document.documentElement.scrollWidth);
          assert.ok(wide <= width, `${view} at ${width}: ${wide} px wide`);
        }
        await page.close();
      }
    } finally {
      await browser.close();
      await server.stop();
    }
  },

  'every text keeps WCAG AA contrast against its background': () => withpage({}, async (page, server) => {
    await page.goto(`${server.url}/`);
    await fillform(page);
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await rankingrows(page);
    await page.getByRole('button', { name: 'corona', exact: true }).click();
    await page.locator('#compare table').first().waitFor();
    await page.getByLabel('Name', { exact: true }).fill('contrast');
    await page.getByRole('button', { name: 'Keep this case' }).click();
    await page.waitForFunction(() => document.querySelector('#keep-message').textContent !== '');
    const views = [[null, null], ['#/casebase', '#cases'], ['#/case/corona', 'pre']];
    for (const [hash, ready] of views) {
      if (hash) {
        await page.goto(`${server.url}/${hash}`);
        await page.locator(ready).first().waitFor();
      }
      const low = await page.evaluate(() => {
        const rgba = (text) => (text.match(/[\d.]+/g) || []).map(Number).concat([1]).slice(0, 4);
        const lum = ([r, g, b]) => [r, g, b].map((v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; })
          .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
        const background = (el) => {
          for (let e = el; e; e = e.parentElement) {
            const c = rgba(getComputedStyle(e).backgroundColor);
            if (c[3] >= 1) return c;
          }
          return [255, 255, 255, 1];
        };
        const found = [];
        for (const el of document.querySelectorAll('body *')) {
          if (el.closest('svg') || !el.getClientRects().length) continue;
          if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
          const style = getComputedStyle(el);
          if (style.visibility === 'hidden' || el.closest('.sr, [hidden]')) continue;
          const bg = background(el);
          let fg = rgba(style.color);
          fg = fg.slice(0, 3).map((v, i) => v * fg[3] + bg[i] * (1 - fg[3]));
          const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
          const ratio = (a + 0.05) / (b + 0.05);
          const size = parseFloat(style.fontSize);
          const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
          if (ratio < (large ? 3 : 4.5)) found.push(`${el.tagName}.${el.className} "${el.textContent.trim().slice(0, 30)}": ${ratio.toFixed(2)}`);
        }
        return found;
      });
      assert.deepEqual(low, [], hash || 'consult');
    }
  }),

  'errors of the server are said in words': () => withpage({}, async (page, server) => {
    await page.goto(`${server.url}/#/consult?q=${encodeURIComponent(JSON.stringify({ problem: { model: 'laser' } }))}`);
    await page.getByRole('heading', { name: 'No ranking' }).waitFor();
    const said = await page.getByRole('alert').textContent();
    assert.match(said, /^No ranking: .+/);
    await server.stop();
    await page.getByLabel('symptom', { exact: true }).selectOption('jam');
    await page.getByRole('button', { name: 'Retrieve' }).click();
    await page.waitForFunction(() => /did not answer/.test(document.querySelector('[role=alert]').textContent));
  }),
});
