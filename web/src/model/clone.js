// A deep copy of a JSON value as the service sent it. The pages may hand in
// a reactive proxy of it, which structuredClone refuses to copy; a JSON round
// trip reads through the proxy and yields plain data.
export function cloneJson(value) {
  return value === undefined || value === null ? {} : JSON.parse(JSON.stringify(value));
}
