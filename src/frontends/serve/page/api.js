// The JSON service the page is served by. Every failure comes back in
// words: a refusal of the server with its message, or why no answer came.
export async function call(method, path, body, signal) {
  const init = { method, headers: { Accept: 'application/json' }, cache: 'no-store', signal };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    if (e && e.name === 'AbortError') throw e;
    throw new Error(`The server did not answer (${e && e.message ? e.message : e}). Is veltran serve still running?`);
  }
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    throw new Error(`The server answered ${response.status} with something that is not JSON.`);
  }
  return { status: response.status, data };
}

// The answer's data when its status is one of `ok`, else an error carrying
// the server's message.
export async function expect(method, path, body, ok = [200]) {
  const answer = await call(method, path, body);
  if (!ok.includes(answer.status)) {
    const message = answer.data && answer.data.error ? answer.data.error : 'no message';
    const err = new Error(`The server refused (${answer.status}): ${message}`);
    err.status = answer.status;
    err.data = answer.data;
    throw err;
  }
  return answer.data;
}
