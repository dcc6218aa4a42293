// The one way the console talks to the service: fetch with paths relative
// to the page's origin, JSON both ways. A failed call rejects with an Error
// whose text names the status code and which carries the answer's body.

export class RequestError extends Error {
  constructor(status, body) {
    super(`Request failed with status code ${status}`);
    this.name = 'RequestError';
    this.status = status;
    this.body = body;
  }
}

export async function request(method, path, body, fetchImpl = globalThis.fetch) {
  const init = { method, headers: { Accept: 'application/json' } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetchImpl(path, init);
  const text = await response.text();
  if (!response.ok) {
    throw new RequestError(response.status, text);
  }
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Path parts as typed, each encoded so that no name can change the path.
export function path(strings, ...parts) {
  return strings.reduce(
    (joined, text, i) => joined + text + (i < parts.length ? encodeURIComponent(String(parts[i])) : ''),
    '',
  );
}
