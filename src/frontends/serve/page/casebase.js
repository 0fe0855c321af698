// Casebase: the stored cases a page at a time, filtered by name or by an
// index value; and one case in a view of its own.
import { h, clear, busy, problem, valuetext } from './dom.js';
import { call } from './api.js';
import { comparison } from './consult.js';

const LIMIT = 20;

export function show(ctx, main, params) {
  const def = ctx.definition;
  const offset = Math.max(0, Number.parseInt(params.get('offset') || '0', 10) || 0);
  const name = params.get('name') || '';
  const index = params.get('index') || '';

  const nameinput = h('input', { type: 'text', id: 'filter-name', value: name, autocomplete: 'off' });
  const indexselect = h('select', { id: 'filter-index' }, h('option', { value: '', text: '(any)' }));
  for (const field of def.index) {
    const f = def.fields.find((x) => x.name === field);
    for (const sym of f ? f.symbols : []) indexselect.append(h('option', { value: `${field}:${sym}`, text: `${field} = ${sym}` }));
    for (const [abs, members] of Object.entries(def.abstractions))
      if (f && members.some((m) => f.symbols.includes(m))) indexselect.append(h('option', { value: `${field}:${abs}`, text: `${field} = ${abs} (abstraction)` }));
  }
  indexselect.value = index;
  const form = h('form', { class: 'inline filters', role: 'search', 'aria-label': 'Filter the cases' },
    h('div', { class: 'field' }, h('label', { for: 'filter-name', text: 'Case name contains' }), nameinput),
    h('div', { class: 'field' }, h('label', { for: 'filter-index', text: 'Index value' }), indexselect),
    h('div', {}, h('button', { type: 'submit', text: 'Filter' })));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    location.hash = address(0, nameinput.value.trim(), indexselect.value);
  });
  const list = h('div', { id: 'caselist', 'aria-live': 'polite' });
  main.append(h('h1', { tabindex: '-1', text: 'Casebase' }), form, list);
  load(ctx, list, offset, name, index);
}

function address(offset, name, index) {
  const p = new URLSearchParams();
  if (offset) p.set('offset', String(offset));
  if (name) p.set('name', name);
  if (index) p.set('index', index);
  const text = p.toString();
  return `#/casebase${text ? `?${text}` : ''}`;
}

async function load(ctx, list, offset, name, index) {
  const p = new URLSearchParams({ offset: String(offset), limit: String(LIMIT) });
  if (name) p.set('name', name);
  if (index) p.set('index', index);
  busy('Loading the cases…');
  list.setAttribute('aria-busy', 'true');
  let answer;
  try {
    answer = await call('GET', `/cases?${p}`);
  } catch (e) {
    answer = { status: 0, data: { error: e.message } };
  } finally {
    busy('');
    list.removeAttribute('aria-busy');
  }
  clear(list);
  if (answer.status !== 200) {
    const why = answer.data && answer.data.error ? answer.data.error : `status ${answer.status}`;
    problem(`The cases could not be listed: ${why}`);
    list.append(h('p', { class: 'message bad', text: why }));
    return;
  }
  problem('');
  const page = answer.data;
  const def = ctx.definition;
  const first = page.total ? page.offset + 1 : 0;
  const last = page.offset + page.cases.length;
  list.append(h('p', { id: 'case-count', text: page.total ? `Cases ${first} to ${last} of ${page.total}` : 'No case matches.' }));
  if (page.cases.length) {
    const columns = def.index.length ? def.index : def.fields.slice(0, 2).map((f) => f.name);
    list.append(h('div', { class: 'scroll' }, h('table', { id: 'cases' },
      h('caption', { class: 'sr', text: 'Stored cases, the newest first' }),
      h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: 'Case' }), columns.map((c) => h('th', { scope: 'col', text: c })),
        h('th', { scope: 'col', text: 'Solution' }))),
      h('tbody', {}, page.cases.map((c) => h('tr', {},
        h('td', {}, h('a', { href: `#/case/${encodeURIComponent(c.name)}`, text: c.name })),
        columns.map((col) => h('td', { text: valuetext(c.problem[col]) })),
        h('td', { text: Object.entries(c.solution).map(([k, v]) => `${k} = ${valuetext(v)}`).join('; ') })))))));
  }
  const pager = h('nav', { class: 'pager', 'aria-label': 'Pages of cases' });
  if (page.offset > 0) pager.append(h('a', { href: address(Math.max(0, page.offset - LIMIT), name, index), text: 'Previous page' }));
  if (last < page.total) pager.append(h('a', { href: address(last, name, index), text: 'Next page' }));
  list.append(pager);
}

// One stored case, beside the last consultation's problem when there was one.
export async function showcase(ctx, main, name) {
  const title = h('h1', { tabindex: '-1', text: `Case ${name}` });
  const body = h('div', {});
  main.append(title, body);
  busy(`Fetching ${name}…`);
  let answer;
  try {
    answer = await call('GET', `/cases/${encodeURIComponent(name)}`);
  } catch (e) {
    answer = { status: 0, data: { error: e.message } };
  } finally {
    busy('');
  }
  if (answer.status !== 200) {
    const why = answer.data && answer.data.error ? answer.data.error : `status ${answer.status}`;
    body.append(h('p', { class: 'message bad', text: why }));
    return;
  }
  const c = answer.data;
  const last = ctx.lastresult;
  let shares = null;
  if (last) {
    const entry = last.result.ranking.find((e) => e.case === name);
    if (entry) shares = entry.fields;
    body.append(h('p', { text: shares ? `Beside the problem of the last consultation, where ${name} is in the ranking.` : 'Beside the problem of the last consultation.' }));
  }
  body.append(...comparison(ctx.definition, c, last ? last.query.problem : null, shares),
    h('h2', { text: 'As the case printer writes it' }), h('pre', { text: c.text }),
    h('p', {}, h('a', { href: '#/casebase', text: 'All cases' })));
}
