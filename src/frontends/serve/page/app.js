// The workbench: views by address (#/consult, #/casebase, #/case/NAME,
// #/quality), so that reload and Back work.
import { h, clear, busy, problem, casecount } from './dom.js';
import { expect } from './api.js';
import * as consult from './consult.js';
import * as casebase from './casebase.js';
import * as quality from './quality.js';

const ctx = { definition: null, lastresult: null, consultview: null };
let firstview = true;

function route() {
  const hash = location.hash.startsWith('#/') ? location.hash.slice(2) : 'consult';
  const q = hash.indexOf('?');
  const path = (q < 0 ? hash : hash.slice(0, q)).split('/').map((p) => {
    try { return decodeURIComponent(p); } catch { return p; }
  });
  return { view: path[0] || 'consult', rest: path.slice(1), params: new URLSearchParams(q < 0 ? '' : hash.slice(q + 1)) };
}

const TITLES = { consult: 'Consult', casebase: 'Casebase', case: 'Case', quality: 'Quality' };

function render() {
  const main = document.getElementById('main');
  const r = route();
  const view = TITLES[r.view] ? r.view : 'consult';
  for (const link of document.querySelectorAll('nav a')) {
    const current = link.dataset.view === view || (view === 'case' && link.dataset.view === 'casebase');
    if (current) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  document.title = `${view === 'case' ? `Case ${r.rest[0] || ''}` : TITLES[view]} · VELTRAN workbench`;
  if (view !== 'quality') quality.leave();
  problem('');
  busy('');
  if (view === 'consult') {
    if (!ctx.consultview) ctx.consultview = consult.create(ctx);
    if (!main.contains(ctx.consultview.root)) {
      clear(main).append(ctx.consultview.root);
      focusview(main);
      performance.mark('veltran:form');
    }
    consult.show(ctx, ctx.consultview, r.params);
    return;
  }
  clear(main);
  if (view === 'casebase') casebase.show(ctx, main, r.params);
  else if (view === 'case') casebase.showcase(ctx, main, r.rest.join('/'));
  else quality.show(ctx, main, r.params);
  focusview(main);
}

// After a move to another view, the focus goes to its heading, so that a
// keyboard or screen reader user starts there.
function focusview(main) {
  if (firstview) { firstview = false; return; }
  const heading = main.querySelector('h1');
  if (heading) heading.focus();
}

async function start() {
  try {
    const [definition, health] = await Promise.all([expect('GET', '/definition'), expect('GET', '/health')]);
    ctx.definition = definition;
    casecount(health.cases);
  } catch (e) {
    const main = clear(document.getElementById('main'));
    main.append(h('h1', { text: 'The workbench could not start' }), h('p', { class: 'message bad', text: e.message }));
    problem(e.message);
    return;
  }
  window.addEventListener('hashchange', render);
  render();
}

start();
