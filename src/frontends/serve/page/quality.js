// Quality: leave-one-out from the page, with its progress, a way to stop
// it, and its figures drawn as inline SVG.
import { h, s, clear, busy, problem, valuetext, floattext } from './dom.js';
import { call } from './api.js';

let polling = null;

export function leave() {
  if (polling) clearTimeout(polling);
  polling = null;
}

export async function show(ctx, main, params) {
  leave();
  const title = h('h1', { tabindex: '-1', text: 'Quality' });
  const intro = h('p', { text: 'Leave-one-out, as veltran evaluate runs it: each stored case that holds the field is in turn the problem, left out of the candidates, and the case retrieved predicts the field.' });
  const area = h('div', { id: 'evaluation', 'aria-live': 'polite' });
  main.append(title, intro);
  let targets = [];
  let running = null;
  try {
    const answer = await call('GET', '/evaluations');
    if (answer.status !== 200) throw new Error(answer.data && answer.data.error ? answer.data.error : `status ${answer.status}`);
    targets = answer.data.targets;
    running = answer.data.evaluations.find((r) => r.state === 'running') || null;
  } catch (e) {
    if (title.isConnected) problem(`The solution fields could not be had: ${e.message}`);
  }
  // The person may have gone to another view meanwhile.
  if (!title.isConnected) return;
  const target = h('select', { id: 'target', required: true },
    targets.map((t) => h('option', { value: t, text: t })));
  if (params.get('target')) target.value = params.get('target');
  const sample = h('input', { type: 'number', id: 'sample', min: '0', step: '1', value: params.get('sample') || '200', 'aria-describedby': 'sample-help' });
  const adapt = h('input', { type: 'checkbox', id: 'eval-adapt', checked: params.get('adapt') === '1' });
  const form = h('form', { class: 'fields panel' },
    h('div', { class: 'field' }, h('label', { for: 'target', text: 'Solution field' }), target),
    h('div', { class: 'field' }, h('label', { for: 'sample', text: 'Sample size' }), sample,
      h('p', { class: 'hint', id: 'sample-help', text: 'How many cases to query, spread evenly over the casebase; 0 queries every case (the work grows with the square of the casebase).' })),
    h('div', { class: 'inline' }, adapt, h('label', { for: 'eval-adapt', text: 'Adapt the retrieved case first' })),
    h('div', {}, h('button', { type: 'submit', text: 'Evaluate' })));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const n = sample.value === '' ? 0 : Number(sample.value);
    if (!Number.isInteger(n) || n < 0) { problem('The sample size must be a whole number of at least 0.'); return; }
    problem('');
    busy('Starting the evaluation…');
    let answer;
    try {
      answer = await call('POST', '/evaluations', { target: target.value, sample: n, adapt: adapt.checked });
    } catch (e) {
      answer = { status: 0, data: { error: e.message } };
    } finally {
      busy('');
    }
    if (answer.status !== 202) {
      problem(`The evaluation did not start: ${answer.data && answer.data.error ? answer.data.error : `status ${answer.status}`}`);
      return;
    }
    const p = new URLSearchParams({ target: target.value, sample: String(n), adapt: adapt.checked ? '1' : '0', run: answer.data.id });
    location.hash = `#/quality?${p}`;
  });
  main.append(form, area);
  if (!targets.length) area.append(h('p', { text: 'No stored case holds a solution value: there is nothing to predict.' }));
  const run = params.get('run');
  if (run) {
    follow(area, run);
  } else if (running) {
    // A run started earlier (here or in another window) is still going.
    const p = new URLSearchParams({ target: running.target, sample: String(running.sample), adapt: running.adapt ? '1' : '0', run: running.id });
    area.append(h('p', {}, `Evaluation ${running.id} of ${running.target} is running (${running.done} of ${running.total} queries). `,
      h('a', { href: `#/quality?${p}`, text: `Follow evaluation ${running.id}` })));
  }
}

async function follow(area, id) {
  let answer;
  try {
    answer = await call('GET', `/evaluations/${encodeURIComponent(id)}`);
  } catch (e) {
    answer = { status: 0, data: { error: e.message } };
  }
  if (!area.isConnected) return;
  if (answer.status !== 200) {
    clear(area);
    area.append(h('p', { class: 'message bad', text: `Evaluation ${id}: ${answer.data && answer.data.error ? answer.data.error : `status ${answer.status}`}` }));
    return;
  }
  const run = answer.data;
  if (run.state === 'running') {
    drawprogress(area, run);
    polling = setTimeout(() => follow(area, id), 300);
    return;
  }
  busy('');
  clear(area);
  if (run.state === 'cancelled') {
    area.append(h('p', { class: 'message bad', text: `Evaluation ${id} of ${run.target} was cancelled after ${run.done} of ${run.total} queries.` }));
  } else if (run.state === 'failed') {
    area.append(h('p', { class: 'message bad', text: `Evaluation ${id} failed: ${run.error}` }));
  } else {
    drawresult(area, run);
  }
}

function drawprogress(area, run) {
  let bar = area.querySelector('progress');
  if (!bar) {
    clear(area);
    bar = h('progress', { id: 'progress', max: String(Math.max(1, run.total)), value: '0', 'aria-labelledby': 'progress-label' });
    const cancel = h('button', { type: 'button', class: 'quiet', id: 'cancel', text: 'Cancel the evaluation' });
    cancel.addEventListener('click', async () => {
      cancel.setAttribute('aria-busy', 'true');
      try {
        await call('DELETE', `/evaluations/${encodeURIComponent(run.id)}`);
      } catch (e) {
        problem(`The evaluation could not be cancelled: ${e.message}`);
      }
    });
    area.append(h('h2', { text: `Evaluating ${run.target}` }),
      h('p', { id: 'progress-label', text: '' }), bar, h('div', {}, cancel));
  }
  bar.value = run.done;
  const left = run.done > 0 ? (run.elapsed / run.done) * (run.total - run.done) : null;
  const text = `${run.done} of ${run.total} queries answered${left !== null ? `, about ${Math.ceil(left)} s left` : ''}.`;
  area.querySelector('#progress-label').textContent = text;
  busy(`Evaluation running: ${text}`);
}

// A value of the target: numbers are the case file's single-precision ones.
function shown(value) {
  return typeof value === 'number' ? floattext(value) : valuetext(value);
}

function figure(label, value) {
  return h('div', { class: 'figure' }, h('span', { text: label }), h('b', { text: value }));
}

function percent(x) {
  return x === null || x === undefined ? '–' : `${(100 * x).toFixed(1)} %`;
}

function fixed(x) {
  return x === null || x === undefined ? '–' : x.toFixed(4);
}

function drawresult(area, run) {
  const r = run.result;
  area.append(h('h2', { tabindex: '-1', text: `Leave-one-out on ${r.target}` }));
  area.append(h('div', { class: 'figures' },
    figure('cases', String(r.cases)),
    r.sampledfrom ? figure('sampled from', String(r.sampledfrom)) : null,
    figure('answered', String(r.answered)),
    figure('no candidate', String(r.nocandidate)),
    figure('failed', String(r.failed)),
    r.points ? [figure('mean abs error', fixed(r.mae)), figure('rms error', fixed(r.rmse)),
      figure('baseline mean abs error', fixed(r.baseline.mae)), figure('baseline rms error', fixed(r.baseline.rmse))]
      : [figure('accuracy', percent(r.accuracy)), figure(`baseline (always ${valuetext(r.baseline.value)})`, percent(r.baseline.accuracy))]));
  if (r.points) {
    area.append(h('p', { text: `The baseline always predicts the mean, ${fixed(r.baseline.mean)}.` }));
    area.append(h('h3', { text: 'Predicted against actual' }), ...scatter(r));
  } else if (r.matrix) {
    area.append(h('h3', { text: 'Confusion matrix' }), ...heatmap(r.matrix));
  }
  area.append(h('h3', { text: 'Worst misses' }));
  if (!r.misses.length) {
    area.append(h('p', { text: 'No misses.' }));
  } else {
    const numeric = Boolean(r.points);
    area.append(h('div', { class: 'scroll' }, h('table', { id: 'misses' },
      h('thead', {}, h('tr', {}, ['Query', 'Retrieved', 'Actual', 'Predicted', numeric ? 'Error' : 'Score'].map((t) => h('th', { scope: 'col', text: t })))),
      h('tbody', {}, r.misses.map((m) => h('tr', {},
        h('td', {}, h('a', { href: `#/case/${encodeURIComponent(m.query)}`, text: m.query })),
        h('td', {}, h('a', { href: `#/case/${encodeURIComponent(m.retrieved)}`, text: m.retrieved })),
        h('td', { text: shown(m.actual) }), h('td', { text: m.predicted === null ? '(none)' : shown(m.predicted) }),
        h('td', { class: 'num', text: numeric ? (m.error === null ? '–' : m.error.toFixed(4)) : Number(m.score).toFixed(4) })))))));
  }
  if (r.failures.length) {
    area.append(h('h3', { text: 'Failed queries' }),
      h('ul', {}, r.failures.map((f) => h('li', {}, h('a', { href: `#/case/${encodeURIComponent(f.query)}`, text: f.query }), `: ${f.message}`))));
  }
}

// Rows actual, columns predicted; the darker, the more queries.
function heatmap(matrix) {
  const cell = 34;
  const labelw = 110;
  const top = 100;
  const { rows, columns, counts } = matrix;
  const most = Math.max(1, ...counts.flat());
  const width = labelw + columns.length * cell + 10;
  const height = top + rows.length * cell + 10;
  const svg = s('svg', { class: 'chart', id: 'heatmap', viewBox: `0 0 ${width} ${height}`, width: String(width), height: String(height), role: 'img', 'aria-labelledby': 'heatmap-title' },
    s('title', { id: 'heatmap-title', text: `Confusion matrix: ${rows.length} actual values in rows, predicted values in columns; the darker a cell, the more queries` }));
  const short = (t) => (t.length > 14 ? `${t.slice(0, 13)}…` : t);
  columns.forEach((c, k) => {
    const x = labelw + k * cell + cell / 2;
    svg.append(s('text', { x: String(x), y: String(top - 6), transform: `rotate(-55 ${x} ${top - 6})`, text: short(c) }, s('title', { text: c })));
  });
  rows.forEach((rname, i) => {
    const y = top + i * cell;
    svg.append(s('text', { x: String(labelw - 6), y: String(y + cell / 2 + 4), 'text-anchor': 'end', text: short(rname) }, s('title', { text: rname })));
    columns.forEach((c, k) => {
      const n = counts[i][k];
      const t = n / most;
      // From white to a dark blue.
      const shade = (a, b) => Math.round(a + (b - a) * t);
      const fill = n ? `rgb(${shade(235, 16)},${shade(241, 50)},${shade(250, 120)})` : '#ffffff';
      const x = labelw + k * cell;
      svg.append(s('rect', { x: String(x), y: String(y), width: String(cell - 2), height: String(cell - 2), fill, stroke: '#8a8f98' },
        s('title', { text: `actual ${rname}, predicted ${c}: ${n}` })));
      if (n) svg.append(s('text', { x: String(x + cell / 2 - 1), y: String(y + cell / 2 + 4), 'text-anchor': 'middle', class: t > 0.64 ? 'light' : null, text: String(n) }));
    });
  });
  const table = h('table', {},
    h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: 'actual \\ predicted' }), columns.map((c) => h('th', { scope: 'col', text: c })))),
    h('tbody', {}, rows.map((rname, i) => h('tr', {}, h('th', { scope: 'row', text: rname }),
      counts[i].map((n) => h('td', { class: 'num', text: String(n) }))))));
  return [h('p', { class: 'hint', text: 'Rows: the actual value; columns: the value predicted.' }),
    h('div', { class: 'scroll' }, svg),
    h('details', {}, h('summary', { text: 'The matrix as a table' }), h('div', { class: 'scroll' }, table))];
}

function scatter(r) {
  const size = 360;
  const pad = 48;
  const pts = r.points;
  // Without a single answered query there is no scale to draw on.
  if (!pts.length) return [h('p', { id: 'scatter-none', text: 'No query was answered, so there is nothing to plot.' })];
  const values = pts.flatMap((p) => [p[0], p[1]]);
  let lo = Math.min(...values);
  let hi = Math.max(...values);
  if (!(hi > lo)) { lo -= 1; hi += 1; }
  const at = (v) => pad + ((v - lo) / (hi - lo)) * (size - 2 * pad);
  const svg = s('svg', { class: 'chart', id: 'scatter', viewBox: `0 0 ${size} ${size}`, width: String(size), height: String(size), role: 'img', 'aria-labelledby': 'scatter-title' },
    s('title', { id: 'scatter-title', text: `Predicted against actual ${r.target} for ${pts.length} queries; the diagonal is a perfect prediction` }),
    s('rect', { x: String(pad), y: String(pad), width: String(size - 2 * pad), height: String(size - 2 * pad), fill: '#ffffff', stroke: '#4a4a4a' }),
    s('line', { x1: String(at(lo)), y1: String(size - at(lo)), x2: String(at(hi)), y2: String(size - at(hi)), stroke: '#8a8f98', 'stroke-dasharray': '4 3' }),
    s('text', { x: String(size / 2), y: String(size - 8), 'text-anchor': 'middle', text: `actual ${r.target}` }),
    s('text', { x: '14', y: String(size / 2), 'text-anchor': 'middle', transform: `rotate(-90 14 ${size / 2})`, text: `predicted ${r.target}` }),
    s('text', { x: String(pad), y: String(size - pad + 16), 'text-anchor': 'middle', text: String(+lo.toFixed(2)) }),
    s('text', { x: String(size - pad), y: String(size - pad + 16), 'text-anchor': 'middle', text: String(+hi.toFixed(2)) }),
    s('text', { x: String(pad - 6), y: String(size - pad + 4), 'text-anchor': 'end', text: String(+lo.toFixed(2)) }),
    s('text', { x: String(pad - 6), y: String(pad + 4), 'text-anchor': 'end', text: String(+hi.toFixed(2)) }));
  for (const [actual, predicted, query] of pts) {
    svg.append(s('circle', { cx: String(at(actual)), cy: String(size - at(predicted)), r: '4', fill: '#1f5fa8', 'fill-opacity': '0.7', stroke: '#0b2e5a' },
      s('title', { text: `${query}: actual ${floattext(actual)}, predicted ${floattext(predicted)}` })));
  }
  return [h('div', { class: 'scroll' }, svg)];
}

export function stopping() {
  leave();
  busy('');
}

export { leave as hide };
