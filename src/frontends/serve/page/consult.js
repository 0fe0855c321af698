// Consult: the form made from the case definition, the ranking explained,
// the adapted case, and keeping it.
import { h, clear, uid, busy, problem, valuetext, decimals, casecount } from './dom.js';
import { call } from './api.js';

// One colour per field, each at least 3:1 against white, in a fixed order.
const COLOURS = ['#1f5fa8', '#b3261e', '#1e7b34', '#6a3d9a', '#8a4b08', '#a3236e', '#00707a',
  '#4d4d4d', '#7a5c00', '#3a4a9f', '#5b6b00', '#9c3d00'];

function builtin(field) {
  if (field.name === 'keywords') return 'Describe the problem in your own words.';
  switch (field.type) {
    case 'number': return `Enter the number value for ${field.name}.`;
    case 'string': return `Enter the string value for ${field.name}.`;
    case 'list': return `Enter the list value for ${field.name}.`;
    default: return `Choose a symbol for ${field.name}.`;
  }
}

function control(field, id, descid, needed) {
  const common = { id, name: field.name, 'aria-describedby': descid };
  if (needed) { common.required = true; common['aria-required'] = 'true'; }
  if (field.type === 'enumeration') {
    return h('select', common, h('option', { value: '', text: '(no value)' }),
      field.symbols.map((symbol) => h('option', { value: symbol, text: symbol })));
  }
  if (field.type === 'number') return h('input', { ...common, type: 'number', step: 'any', inputmode: 'decimal' });
  if (field.type === 'string') return h('input', { ...common, type: 'text', maxlength: '50', autocomplete: 'off' });
  return h('input', { ...common, type: 'text', autocomplete: 'off', spellcheck: field.name === 'keywords' ? 'true' : 'false' });
}

// The legend and colour of every field that has a share, the case
// definition's order first.
export function palette(definition, ranking) {
  const names = definition.fields.map((f) => f.name);
  for (const entry of ranking) for (const name of Object.keys(entry.fields || {})) if (!names.includes(name)) names.push(name);
  const used = names.filter((name) => ranking.some((e) => e.fields && name in e.fields));
  const colour = {};
  used.forEach((name, i) => { colour[name] = COLOURS[i % COLOURS.length]; });
  return { used, colour };
}

export function legend(colours) {
  return h('ul', { class: 'legend', 'aria-label': 'Colours of the fields' },
    colours.used.map((name) => h('li', {}, swatch(colours.colour[name]), name)));
}

function swatch(colour) {
  const el = h('span', { class: 'swatch', 'aria-hidden': 'true' });
  el.style.background = colour;
  return el;
}

// A bar of one segment per field, its length the field's share of the best
// score, with its text beside it.
export function bar(entry, colours, best) {
  const el = h('div', { class: 'bar', role: 'img' });
  const parts = [];
  for (const name of colours.used) {
    if (!entry.fields || !(name in entry.fields)) continue;
    const share = entry.fields[name];
    parts.push(`${name} ${decimals(share)}`);
    if (share <= 0 || best <= 0) continue;
    const seg = h('span', { title: `${name}: ${decimals(share)}` });
    seg.style.width = `${(100 * share) / best}%`;
    seg.style.background = colours.colour[name];
    el.append(seg);
  }
  const words = parts.join(', ');
  el.setAttribute('aria-label', `Shares of the score of ${entry.case}: ${words}`);
  // The same words for the eye; a screen reader reads the bar's.
  return [el, h('span', { class: 'bartext', 'aria-hidden': 'true', text: words })];
}

// A value of the problem as the user gave it, without the list's closing ;.
function uservalue(value) {
  const text = valuetext(value);
  return typeof value === 'string' && text.startsWith('[') && text.endsWith(';') ? text.slice(0, -1) : text;
}

// A stored case beside a problem, field by field: the problem's value, the
// case's value and, from a ranking, the field's share of the score.
export function comparison(definition, c, problemvalues, shares) {
  const names = definition.fields.map((f) => f.name);
  for (const name of Object.keys(c.problem)) if (!names.includes(name)) names.push(name);
  for (const name of Object.keys(shares || {})) if (!names.includes(name)) names.push(name);
  const rows = names.map((name) => h('tr', {},
    h('th', { scope: 'row', text: name }),
    h('td', { text: problemvalues ? uservalue(problemvalues[name]) : '' }),
    h('td', { text: valuetext(c.problem[name] !== undefined ? c.problem[name] : c.solution[name]) }),
    h('td', { class: 'num', text: shares && name in shares ? decimals(shares[name]) : '' })));
  const solution = Object.entries(c.solution).map(([name, value]) => h('tr', {},
    h('th', { scope: 'row', text: name }), h('td', { text: valuetext(value) })));
  return [
    h('div', { class: 'scroll' }, h('table', {},
      h('caption', { class: 'sr', text: `${c.name} beside the problem, field by field` }),
      h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: 'Field' }),
        h('th', { scope: 'col', text: 'Your value' }), h('th', { scope: 'col', text: `Value in ${c.name}` }),
        h('th', { scope: 'col', class: 'num', text: 'Share' }))),
      h('tbody', {}, rows))),
    h('h4', { text: 'Solution' }),
    solution.length
      ? h('div', { class: 'scroll' }, h('table', {}, h('caption', { class: 'sr', text: `Solution of ${c.name}` }),
        h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: 'Field' }), h('th', { scope: 'col', text: 'Value' }))),
        h('tbody', {}, solution)))
      : h('p', { text: 'No solution values.' }),
  ];
}

// A typed answer of a local field, as its type wants it; for a field of
// unknown type: a number, a list in brackets, or text.
function answervalue(text, field) {
  const t = text.trim();
  if (field && field.type === 'number') return Number(t);
  if (field && field.type === 'list') return t.endsWith(';') ? t : `${t};`;
  if (field && field.type === 'string') return text;
  if (field && field.type === 'enumeration') return t;
  if (t !== '' && !Number.isNaN(Number(t))) return Number(t);
  if (t.startsWith('[')) return t.endsWith(';') ? t : `${t};`;
  return t;
}

export function create(ctx) {
  const def = ctx.definition;
  const root = h('section', { 'aria-labelledby': 'consult-title' });
  const controls = {};
  const fields = def.fields.map((field, i) => {
    const id = `field-${i}`;
    const descid = `prompt-${i}`;
    const needed = def.index.includes(field.name);
    const input = control(field, id, descid, needed);
    controls[field.name] = input;
    let hint = null;
    if (field.type === 'list' && field.name !== 'keywords') {
      input.placeholder = '[toner drum]';
      hint = h('p', { class: 'hint', text: 'A list in brackets, as at the console: [a b [c]] or [\'spare part\']; the closing ; is added.' });
    } else if (field.name === 'keywords') {
      hint = h('p', { class: 'hint', text: 'Free text; the end of the text ends it.' });
    }
    return h('div', { class: 'field' },
      h('div', {}, h('label', { for: id, text: field.name }), needed ? h('span', { class: 'needed', text: 'needed' }) : null),
      h('p', { class: 'desc', id: descid, text: field.prompt || builtin(field) }),
      input, hint);
  });

  // Menu choice 2: index constraints given apart from the problem.
  const separately = h('input', { type: 'checkbox', id: 'separately' });
  const constraintbox = h('div', {});
  const constraints = {};
  function drawconstraints() {
    clear(constraintbox);
    for (const key of Object.keys(constraints)) delete constraints[key];
    if (!separately.checked) return;
    def.index.forEach((name, i) => {
      const field = def.fields.find((f) => f.name === name);
      const id = `constraint-${i}`;
      const select = h('select', { id },
        h('option', { value: '', text: '(none)' }),
        (field ? field.symbols : []).map((sym) => h('option', { value: sym, text: sym })),
        Object.keys(def.abstractions).filter((a) => field && def.abstractions[a].some((m) => field.symbols.includes(m)))
          .map((a) => h('option', { value: a, text: `${a} (abstraction)` })));
      constraints[name] = select;
      constraintbox.append(h('div', { class: 'field' }, h('label', { for: id, text: `Constraint: ${name}` }), select));
    });
  }
  separately.addEventListener('change', drawconstraints);

  const top = h('input', { type: 'number', id: 'top', min: '1', step: '1', value: '5' });
  const adapt = h('input', { type: 'checkbox', id: 'adapt', checked: true });
  const retrieve = h('button', { type: 'submit', text: 'Retrieve' });
  const formnote = h('p', { class: 'message bad', hidden: true });
  const form = h('form', { class: 'fields', novalidate: true, 'aria-labelledby': 'consult-title' },
    fields,
    h('fieldset', {}, h('legend', { text: 'Retrieval' }),
      h('div', { class: 'inline' }, separately, h('label', { for: 'separately', text: 'Index constraints separately' })),
      constraintbox,
      // Labels of more than one word: a field of the case file (one word)
      // may itself be called top or adapt, and keeps its label to itself.
      h('div', { class: 'inline' }, h('label', { for: 'top', text: 'Candidates to show (top)' }), top),
      h('div', { class: 'inline' }, adapt, h('label', { for: 'adapt', text: 'Adapt the retrieved case (adapt)' }),
        h('span', { class: 'hint', text: 'run the repair rules on it' }))),
    formnote, h('div', {}, retrieve));

  const results = h('div', { id: 'results', 'aria-live': 'off' });
  root.append(h('h1', { id: 'consult-title', tabindex: '-1', text: 'Consult' }),
    h('div', { class: 'layout' }, h('div', {}, form), results));

  const view = { root, results, lastquery: null, pending: null };

  function readform() {
    const query = { problem: {} };
    const wrong = [];
    for (const field of def.fields) {
      const input = controls[field.name];
      if (field.type === 'number') {
        if (input.validity && input.validity.badInput) { wrong.push(`${field.name} must be a number`); continue; }
        if (input.value !== '') query.problem[field.name] = Number(input.value);
      } else if (field.type === 'list' && field.name !== 'keywords') {
        const text = input.value.trim();
        if (text !== '') query.problem[field.name] = text.endsWith(';') ? text : `${text};`;
      } else if (input.value !== '') {
        // The case file holds a string of at most 50 bytes (of UTF-8).
        const bytes = field.type === 'string' ? new TextEncoder().encode(input.value).length : 0;
        if (bytes > 50) { wrong.push(`${field.name} is longer than the 50 characters a string holds (${bytes} bytes of UTF-8; a letter beyond ASCII takes 2 to 4)`); continue; }
        query.problem[field.name] = input.value;
      }
    }
    if (separately.checked) {
      query.constraints = {};
      for (const [name, select] of Object.entries(constraints)) if (select.value) query.constraints[name] = select.value;
    }
    const n = Number(top.value);
    if (top.value !== '' && (!Number.isInteger(n) || n < 1)) wrong.push('top must be a whole number of at least 1');
    else if (top.value !== '') query.top = n;
    if (!adapt.checked) query.adapt = false;
    return { query, wrong };
  }

  function fillform(query) {
    for (const field of def.fields) {
      const value = query.problem ? query.problem[field.name] : undefined;
      let text = value === undefined ? '' : (Array.isArray(value) ? valuetext(value) : String(value));
      if (field.type === 'list' && field.name !== 'keywords' && text.endsWith(';')) text = text.slice(0, -1);
      controls[field.name].value = text;
    }
    separately.checked = Boolean(query.constraints);
    drawconstraints();
    for (const [name, value] of Object.entries(query.constraints || {})) if (constraints[name]) constraints[name].value = value;
    top.value = query.top !== undefined ? String(query.top) : '5';
    adapt.checked = query.adapt !== false;
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const { query, wrong } = readform();
    formnote.hidden = wrong.length === 0;
    formnote.textContent = wrong.join('; ');
    if (wrong.length) return;
    const prior = view.lastquery && view.lastquery.answers;
    if (prior && view.sameproblem && view.sameproblem(query)) query.answers = prior;
    go(ctx, view, query);
  });

  view.sameproblem = (query) => view.lastquery && JSON.stringify(query.problem) === JSON.stringify(view.lastquery.problem);
  view.fillform = fillform;
  view.retrieve = retrieve;
  return view;
}

// Each consultation has its own URL, so that reload and Back repeat it.
function go(ctx, view, query) {
  const hash = `#/consult?q=${encodeURIComponent(JSON.stringify(query))}`;
  if (location.hash === hash) run(ctx, view, query);
  else location.hash = hash;
}

export function show(ctx, view, params) {
  const text = params.get('q');
  if (!text) {
    clear(view.results);
    view.lastquery = null;
    return;
  }
  let query;
  try {
    query = JSON.parse(text);
    if (!query || typeof query !== 'object' || !query.problem) throw new Error('no problem');
  } catch {
    problem('The address holds no consultation that the page can read.');
    return;
  }
  view.fillform(query);
  run(ctx, view, query);
}

async function run(ctx, view, query) {
  if (view.pending) view.pending.abort();
  const controller = new AbortController();
  view.pending = controller;
  view.lastquery = query;
  problem('');
  busy('Retrieving…');
  performance.mark('veltran:retrieve');
  view.retrieve.setAttribute('aria-busy', 'true');
  view.results.setAttribute('aria-busy', 'true');
  let answer;
  try {
    answer = await call('POST', '/retrieve', query, controller.signal);
  } catch (e) {
    if (e.name === 'AbortError') return;
    answer = { status: 0, data: { error: e.message } };
  } finally {
    if (view.pending === controller) {
      view.pending = null;
      busy('');
      view.retrieve.removeAttribute('aria-busy');
      view.results.removeAttribute('aria-busy');
    }
  }
  if (controller.signal.aborted) return;
  clear(view.results);
  if (answer.status !== 200) {
    const message = answer.data && answer.data.error ? answer.data.error : `status ${answer.status}`;
    problem(`No ranking: ${message}`);
    view.results.append(h('h2', { id: 'ranking-title', tabindex: '-1', text: 'No ranking' }),
      h('p', { class: 'message bad', text: message }));
    view.results.querySelector('h2').focus();
    return;
  }
  ctx.lastresult = { query, result: answer.data };
  await draw(ctx, view, query, answer.data);
}

async function draw(ctx, view, query, result) {
  const def = ctx.definition;
  const colours = palette(def, result.ranking);
  const best = Math.max(0, ...result.ranking.map((e) => e.score));
  const compare = h('div', { id: 'compare', class: 'panel', hidden: true });
  let opened = null;
  const rows = result.ranking.map((entry, i) => {
    const retrieved = entry.case === result.retrieved;
    const open = h('button', { type: 'button', class: 'link', text: entry.case, 'aria-expanded': 'false', 'aria-controls': 'compare' });
    open.addEventListener('click', async () => {
      if (opened === open) { close(); return; }
      await showcase(entry, open);
    });
    return h('tr', { class: retrieved ? 'retrieved' : null },
      h('td', { class: 'num', text: String(i + 1) }),
      h('td', {}, open, retrieved ? h('span', { class: 'tag', text: 'retrieved' }) : null),
      h('td', { class: 'num', text: decimals(entry.score) }),
      h('td', {}, bar(entry, colours, best)));
  });
  function close() {
    if (opened) opened.setAttribute('aria-expanded', 'false');
    opened = null;
    compare.hidden = true;
    clear(compare);
  }
  async function showcase(entry, button) {
    busy(`Fetching ${entry.case}…`);
    let c;
    try {
      const answer = await call('GET', `/cases/${encodeURIComponent(entry.case)}`);
      if (answer.status !== 200) throw new Error(answer.data && answer.data.error ? answer.data.error : `status ${answer.status}`);
      c = answer.data;
    } catch (e) {
      busy('');
      problem(`Case ${entry.case} could not be shown: ${e.message}`);
      return;
    } finally {
      busy('');
    }
    if (opened) opened.setAttribute('aria-expanded', 'false');
    opened = button;
    button.setAttribute('aria-expanded', 'true');
    clear(compare);
    compare.hidden = false;
    const heading = h('h3', { tabindex: '-1', text: `${entry.case} beside your problem` });
    compare.onkeydown = (event) => {
      if (event.key === 'Escape') { close(); button.focus(); }
    };
    compare.append(heading, ...comparison(def, c, query.problem, entry.fields),
      h('p', {}, h('a', { href: `#/case/${encodeURIComponent(entry.case)}`, text: `Open ${entry.case} in its own view` })),
      h('button', { type: 'button', class: 'quiet', text: 'Close the comparison', onclick: () => { close(); button.focus(); } }));
    heading.focus();
  }

  const shown = result.ranking.length;
  const title = h('h2', { id: 'ranking-title', tabindex: '-1', text: 'Ranking' });
  view.results.append(title,
    h('p', { id: 'candidates', text: `${result.candidates} candidate${result.candidates === 1 ? '' : 's'}; ${shown === result.candidates ? 'all' : `the best ${shown}`} shown, best first. Retrieved: ${result.retrieved}.` }),
    legend(colours),
    h('div', { class: 'scroll' }, h('table', { id: 'ranking' },
      h('caption', { class: 'sr', text: 'The ranked candidates, best first, with each field\'s share of the score' }),
      h('thead', {}, h('tr', {}, h('th', { scope: 'col', class: 'num', text: '#' }), h('th', { scope: 'col', text: 'Case' }),
        h('th', { scope: 'col', class: 'num', text: 'Score' }), h('th', { scope: 'col', text: 'Share of the score by field' }))),
      h('tbody', {}, rows))),
    compare);
  performance.mark('veltran:ranking');

  if (result.case) view.results.append(await adapted(ctx, view, query, result));
  title.focus();
}

// The adapted case, what changed, what the rules printed, the fields they
// asked for, and keeping it.
async function adapted(ctx, view, query, result) {
  const c = result.case;
  const section = h('section', { 'aria-labelledby': 'adapted-title' });
  const adapting = query.adapt !== false;
  section.append(h('h2', { id: 'adapted-title', text: adapting ? 'Adapted case' : 'Retrieved case' }));
  let base = null;
  try {
    const answer = await call('GET', `/cases/${encodeURIComponent(result.retrieved)}`);
    if (answer.status === 200) base = answer.data;
  } catch { /* shown without the marks */ }
  if (adapting) {
    section.append(h('p', { text: `The problem is yours, after the pre-processing rules; the solution is ${result.retrieved}'s as the repair rules left it, with what they changed marked.` }));
  }
  if (result.reselected && result.reselected.length) section.append(h('p', { text: `Dropped by reselect: ${result.reselected.join(', ')}.` }));

  const rows = [];
  let changes = 0;
  for (const part of ['problem', 'solution']) {
    const names = Object.keys(c[part]);
    const compared = part === 'solution' && base !== null && adapting;
    if (compared) for (const name of Object.keys(base.solution)) if (!names.includes(name)) names.push(name);
    for (const name of names) {
      const now = c[part][name];
      const before = compared ? base.solution[name] : undefined;
      // A value that moved to the problem part (as a pre-processing rule
      // sets it) is read from there by the rules: not a change.
      const moved = now === undefined && JSON.stringify(c.problem[name]) === JSON.stringify(before);
      const changed = compared && !moved && JSON.stringify(now) !== JSON.stringify(before);
      if (changed) changes += 1;
      let note = '';
      if (changed) note = before === undefined ? 'added by the rules' : now === undefined ? 'removed by the rules' : `changed by the rules, from ${valuetext(before)}`;
      rows.push(h('tr', { class: changed ? 'changed' : null },
        h('td', { text: part }), h('th', { scope: 'row', text: name }),
        h('td', { text: now === undefined ? '(none)' : valuetext(now) }),
        h('td', {}, changed ? h('span', { class: 'tag', text: 'changed' }) : null, changed ? ` ${note}` : '')));
    }
  }
  if (base && adapting) section.append(h('p', { id: 'changes', text: changes ? `The repair rules changed ${changes} solution value${changes === 1 ? '' : 's'} of ${result.retrieved}.` : `The repair rules changed no solution value of ${result.retrieved}.` }));
  section.append(h('div', { class: 'scroll' }, h('table', { id: 'adapted' },
    h('caption', { class: 'sr', text: 'The adapted case, value by value' }),
    h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: 'Part' }), h('th', { scope: 'col', text: 'Field' }),
      h('th', { scope: 'col', text: 'Value' }), h('th', { scope: 'col', text: 'Change' }))),
    h('tbody', {}, rows))));
  section.append(h('h3', { text: 'As the case printer writes it' }), h('pre', { id: 'casetext', text: c.text }));
  section.append(h('h3', { text: 'Printed by the rules' }),
    result.printed ? h('pre', { id: 'printed', text: result.printed }) : h('p', { text: 'The rules printed nothing.' }));

  if (result.asked && result.asked.length) {
    const inputs = {};
    const kinds = {};
    const answers = query.answers || {};
    // The retrieved case gives its local fields' types, symbols and prompts.
    const locals = base && Array.isArray(base.local) ? base.local : [];
    const form = h('form', { class: 'fields' },
      h('p', { text: 'The repair rules asked for these local fields. Answer them and run the consultation again.' }),
      result.asked.map((name, i) => {
        const id = `asked-${i}`;
        const descid = `asked-prompt-${i}`;
        const field = locals.find((f) => f.name === name) || null;
        kinds[name] = field;
        let value = answers[name] === undefined ? '' : valuetext(answers[name]);
        if (field && field.type === 'list' && value.endsWith(';')) value = value.slice(0, -1);
        const attrs = { type: field && field.type === 'number' ? 'number' : 'text', id, value, autocomplete: 'off', 'aria-describedby': descid };
        if (attrs.type === 'number') attrs.step = 'any';
        let choices = null;
        if (field && field.type === 'enumeration' && field.symbols.length) {
          attrs.list = `${id}-symbols`;
          choices = h('datalist', { id: attrs.list }, field.symbols.map((sym) => h('option', { value: sym })));
        }
        inputs[name] = h('input', attrs);
        const told = field ? (field.prompt || builtin(field)) : `Asked by the repair rules of ${result.retrieved}.`;
        const hint = field && field.type === 'enumeration' ? `One of: ${field.symbols.join(', ')}.`
          : field && field.type === 'list' ? 'A list in brackets, as at the console; the closing ; is added.' : null;
        return h('div', { class: 'field' }, h('label', { for: id, text: name }),
          h('p', { class: 'desc', id: descid, text: told }), inputs[name], choices,
          hint ? h('p', { class: 'hint', text: hint }) : null);
      }),
      h('div', {}, h('button', { type: 'submit', text: 'Run again with these answers' })));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const next = JSON.parse(JSON.stringify(query));
      next.answers = { ...(query.answers || {}) };
      for (const [name, input] of Object.entries(inputs)) {
        if (input.value.trim() === '') delete next.answers[name];
        else next.answers[name] = answervalue(input.value, kinds[name]);
      }
      go(ctx, view, next);
    });
    section.append(h('h3', { text: 'Asked by the rules' }), form);
  }

  section.append(keepform(c));
  return section;
}

function keepform(c) {
  const message = h('p', { id: 'keep-message', 'aria-live': 'polite' });
  const name = h('input', { type: 'text', id: 'keep-name', autocomplete: 'off', maxlength: '50', 'aria-describedby': 'keep-help' });
  const keep = h('button', { type: 'submit', text: 'Keep this case' });
  const form = h('form', { class: 'fields panel', id: 'keep' },
    h('h3', { text: 'Keep this case' }),
    h('p', { class: 'desc', id: 'keep-help', text: 'The case joins the casebase and is appended to the case file under this name.' }),
    h('div', { class: 'field' }, h('label', { for: 'keep-name', text: 'Name' }), name),
    h('div', {}, keep), message);
  let sending = false;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (sending) return;
    const wanted = name.value.trim();
    message.className = 'message bad';
    if (!wanted) { message.textContent = 'Give the case a name first.'; name.focus(); return; }
    sending = true;
    keep.setAttribute('aria-busy', 'true');
    busy(`Keeping ${wanted}…`);
    try {
      const answer = await call('POST', '/cases', { name: wanted, text: c.text });
      const why = answer.data && answer.data.error ? answer.data.error : `status ${answer.status}`;
      if (answer.status === 201) {
        message.className = 'message ok';
        message.textContent = `Kept as ${wanted}: the case is in the casebase and the case file, and the next retrieval finds it.`;
        call('GET', '/health').then((health) => { if (health.status === 200) casecount(health.data.cases); }).catch(() => {});
      } else if (answer.status === 409) {
        message.textContent = `The name ${wanted} is taken: choose another name. (${why})`;
        name.focus();
      } else if (answer.status === 400) {
        message.textContent = `Not kept: ${why}`;
      } else {
        message.textContent = `Not kept: the server answered ${answer.status}: ${why}`;
      }
    } catch (e) {
      message.textContent = `Not kept: ${e.message}`;
    } finally {
      sending = false;
      keep.removeAttribute('aria-busy');
      busy('');
    }
  });
  return form;
}
