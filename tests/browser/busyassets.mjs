// How soon the page's own files are answered while every worker is busy:
//   python3 bench/gencases.py 1000000 > /tmp/1m.case
//   node tests/browser/busyassets.mjs /tmp/1m.case [QUERY]
// serves FILE with one worker thread, sends 60 retrievals at once, and
// 100 ms later asks for /page/app.js; prints when the asset came and when
// the retrievals did (first, median, last), in ms from the first request.
import { serve } from './support.mjs';

const file = process.argv[2];
if (!file) {
  console.error('usage: node tests/browser/busyassets.mjs CASEFILE (a casebase of about 1,000,000 cases)');
  process.exit(2);
}
const server = await serve({ source: file, args: ['--threads', '1', '--quiet'] });
try {
  // A query that scores many candidates on every kind of field of a
  // generated casebase (or the one given as the second argument).
  const body = process.argv[3] || JSON.stringify({
    problem: { kind: 'pump', colour: 'red', size: 50, owner: 'owner 12', keywords: 'leak pipe under the sink', parts: '[leak 7];' }, top: 5 });
  const t0 = Date.now();
  const times = [];
  const slow = Array.from({ length: 60 }, () => fetch(`${server.url}/retrieve`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })
    .then((r) => r.text()).then(() => { times.push(Date.now() - t0); }));
  await new Promise((resolve) => { setTimeout(resolve, 100); });
  const asset = await fetch(`${server.url}/page/app.js`).then((r) => r.text()).then(() => Date.now() - t0);
  await Promise.all(slow);
  times.sort((a, b) => a - b);
  console.log(`asset at ${asset} ms; retrievals done at ${times[0]}, ${times[30]}, ${times[59]} ms`);
} finally {
  await server.stop();
}
