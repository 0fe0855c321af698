// The workbench's Quality view in headless Chromium: leave-one-out from the
// page, its figures against `veltran evaluate --json`, its pictures, the
// misses linked to their cases, and a long run's progress and cancel.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { api, launch, program, root, run, serve } from './support.mjs';

function evaluate(file, target) {
  return JSON.parse(execFileSync(program, ['evaluate', file, '--target', target, '--json'], { encoding: 'utf8' }));
}

async function withpage(options, body) {
  const server = await serve(options);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const faults = [];
    page.on('pageerror', (e) => faults.push(e.message));
    await body(page, server);
    assert.deepEqual(faults, []);
  } finally {
    await browser.close();
    await server.stop();
  }
}

async function figure(page, label) {
  return page.locator('.figure').filter({ has: page.getByText(label, { exact: true }) }).locator('b').textContent();
}

async function evaluatefrompage(page, target, sample) {
  await page.getByLabel('Solution field').selectOption(target);
  await page.getByLabel('Sample size').fill(String(sample));
  await page.getByRole('button', { name: 'Evaluate' }).click();
  await page.getByRole('heading', { name: `Leave-one-out on ${target}` }).waitFor();
}

await run({
  'a number target: MAE and RMSE as evaluate gives them, and predicted against actual': () => withpage({}, async (page, server) => {
    const cli = evaluate(server.file, 'cost');
    await page.goto(`${server.url}/#/quality`);
    await evaluatefrompage(page, 'cost', 0);
    assert.equal(await figure(page, 'mean abs error'), cli.mae.toFixed(4));
    assert.equal(await figure(page, 'rms error'), cli.rmse.toFixed(4));
    assert.equal(await figure(page, 'answered'), String(cli.answered));
    const svg = page.locator('svg#scatter');
    assert.equal(await svg.getAttribute('role'), 'img');
    assert.equal(await svg.locator('circle').count(), cli.scored);
    assert.match(await svg.locator('title').first().textContent(), /^Predicted against actual cost/);
    // The worst misses link to their cases.
    const misses = await page.locator('#misses tbody tr td:first-child a').allTextContents();
    assert.deepEqual(misses, cli.misses.map((m) => m.query));
    await page.getByRole('link', { name: cli.misses[0].query, exact: true }).first().click();
    await page.getByRole('heading', { name: `Case ${cli.misses[0].query}` }).waitFor();
    // Back returns to the finished run, from its address.
    await page.goBack();
    await page.getByRole('heading', { name: 'Leave-one-out on cost' }).waitFor();
  }),

  'a symbol target: accuracy and baseline as evaluate gives them, and the confusion matrix as a heat map': () => withpage({}, async (page, server) => {
    const cli = evaluate(server.file, 'advice');
    await page.goto(`${server.url}/#/quality`);
    await evaluatefrompage(page, 'advice', 0);
    assert.equal(await figure(page, 'accuracy'), `${(100 * cli.accuracy).toFixed(1)} %`);
    const base = await page.locator('.figure').filter({ hasText: /^baseline/ }).locator('b').textContent();
    assert.equal(base, `${(100 * cli.baseline.accuracy).toFixed(1)} %`);
    const svg = page.locator('svg#heatmap');
    await svg.waitFor();
    const id = new URL(page.url()).hash.match(/run=(\d+)/)[1];
    const run = (await api(server, 'GET', `/evaluations/${id}`)).data;
    const { rows, columns, counts } = run.result.matrix;
    assert.equal(await svg.locator('rect').count(), rows.length * columns.length);
    // Each count of evaluate's confusion table stands in its cell.
    for (const [actual, row] of Object.entries(cli.confusion))
      for (const [predicted, n] of Object.entries(row))
        assert.equal(counts[rows.indexOf(actual)][columns.indexOf(predicted)], n, `${actual} / ${predicted}`);
    const cells = await svg.locator('rect title').allTextContents();
    assert.ok(cells.includes(`actual ${rows[0]}, predicted ${columns[0]}: ${counts[0][0]}`), cells[0]);
  }),

  'a long run shows its progress and can be cancelled': async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltran-quality-'));
    const file = path.join(dir, 'big.case');
    fs.writeFileSync(file, execFileSync('python3', [path.join(root, 'bench', 'gencases.py'), '60000'], { maxBuffer: 1 << 30 }));
    try {
      await withpage({ source: file }, async (page, server) => {
        await page.goto(`${server.url}/#/quality`);
        await page.getByLabel('Solution field').selectOption('advice');
        await page.getByLabel('Sample size').fill('0');
        await page.getByRole('button', { name: 'Evaluate' }).click();
        const progress = page.locator('progress');
        await progress.waitFor();
        await page.waitForFunction(() => /^[1-9]\d* of 60000 queries answered/.test(document.querySelector('#progress-label').textContent));
        assert.match(await page.getByRole('status').textContent(), /^Evaluation running: /);
        // Another window finds the run going and follows it.
        const other = await page.context().browser().newPage();
        await other.goto(`${server.url}/#/quality`);
        await other.getByRole('link', { name: /^Follow evaluation \d+$/ }).click();
        await other.locator('progress').waitFor();
        await other.close();
        await page.getByRole('button', { name: 'Cancel the evaluation' }).click();
        await page.getByText(/was cancelled after \d+ of 60000 queries/).waitFor({ timeout: 20000 });
        const runs = (await api(server, 'GET', '/evaluations')).data.evaluations;
        assert.equal(runs.at(-1).state, 'cancelled');
        assert.ok(runs.at(-1).done < 60000);
        // The server answers as before.
        assert.equal((await api(server, 'GET', '/health')).status, 200);
      });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
});
