// Building the page's elements. Every text goes in as a text node, never as
// markup: what a case file or a server holds is shown as it is.
const SVGNS = 'http://www.w3.org/2000/svg';

function fill(el, attrs, children) {
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'text') el.textContent = String(value);
    else if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
    else if (key === 'class') el.setAttribute('class', value);
    else if (key === 'value') el.value = value;
    else if (key === 'checked') el.checked = Boolean(value);
    else if (key === 'selected') el.selected = Boolean(value);
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

// h('p', {class: 'x'}, 'text', otherElement)
export function h(tag, attrs, ...children) {
  return fill(document.createElement(tag), attrs, children);
}

// The same for SVG.
export function s(tag, attrs, ...children) {
  return fill(document.createElementNS(SVGNS, tag), attrs, children);
}

export function clear(el) {
  while (el.firstChild) el.firstChild.remove();
  return el;
}

let serial = 0;
// An id of its own for a new element.
export function uid(prefix) {
  serial += 1;
  return `${prefix}-${serial}`;
}

// The page-wide status line (busy states) and problem line (errors).
export function busy(text) {
  document.getElementById('status').textContent = text || '';
}

// The number of stored cases in the page's header.
export function casecount(n) {
  document.getElementById('casefile').textContent = `· ${n} case${n === 1 ? '' : 's'}`;
}

export function problem(text) {
  document.getElementById('problem').textContent = text || '';
}

// A value of a case or a query as the case file writes it: a list in
// brackets, a string or symbol as it is.
export function valuetext(value) {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) return `[${value.map(valuetext).join(' ')}]`;
  return String(value);
}

// A single-precision number given as a double (as evaluate's figures give
// a case's value) written as the shortest decimal that reads back as it.
export function floattext(number) {
  if (typeof number !== 'number' || !Number.isFinite(number)) return String(number);
  const single = Math.fround(number);
  for (let digits = 1; digits <= 9; digits += 1) {
    const text = single.toPrecision(digits);
    if (Math.fround(Number(text)) === single) return String(Number(text));
  }
  return String(single);
}

// A score or a share with four decimals.
export function decimals(number) {
  return typeof number === 'number' ? number.toFixed(4) : '';
}
