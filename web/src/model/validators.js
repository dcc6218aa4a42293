// Field rules of the console's forms. Each returns an empty text when the
// value passes, otherwise the reason (shown below the field).

const NAME_PATTERN = /^[\p{L}0-9_-]+$/u;
const URL_SCHEMES = ['http', 'https', 'ftp', 'tcp'];

export function required(value) {
  return value === undefined || value === null || String(value).trim() === ''
    ? 'This field is required.'
    : '';
}

// Letters, digits, dashes and underscores (names, aliases, CLS ids and types).
export function alphaDash(value) {
  return NAME_PATTERN.test(value ?? '')
    ? ''
    : 'The field may only contain letters, digits, dashes and underscores.';
}

function isIpv4(host) {
  const parts = host.split('.');
  return (
    parts.length === 4 &&
    parts.every((p) => /^(0|[1-9][0-9]{0,2})$/.test(p) && Number(p) <= 255)
  );
}

function isIpv6Literal(host) {
  if (!host.startsWith('[') || !host.endsWith(']')) return false;
  const inner = host.slice(1, -1);
  return /^[0-9a-fA-F:.]+$/.test(inner) && inner.includes(':') && inner.split('::').length <= 2;
}

// A dotted name whose last label is a top-level domain: no bare names such
// as localhost, no underscores.
function isDomainName(host) {
  const labels = host.split('.');
  if (labels.length < 2 || host.length > 253) return false;
  const tld = labels[labels.length - 1];
  if (!/^([a-zA-Z]{2,63}|xn--[a-zA-Z0-9-]{1,59})$/.test(tld)) return false;
  return labels.every((l) => /^[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?$/.test(l));
}

// Splits "scheme://authority/rest"; null when there is no scheme.
export function splitUrl(text) {
  const match = /^([a-zA-Z][a-zA-Z0-9+.-]*):\/\/([^/?#]*)(.*)$/.exec(text);
  if (!match) return null;
  const [, scheme, authority, rest] = match;
  const hostPort = authority.slice(authority.lastIndexOf('@') + 1);
  const portMatch = /^(.*?)(?::([^:\]]*))?$/.exec(hostPort);
  let host = portMatch[1];
  let port = portMatch[2];
  if (hostPort.startsWith('[')) {
    const close = hostPort.indexOf(']');
    host = hostPort.slice(0, close + 1);
    const after = hostPort.slice(close + 1);
    port = after.startsWith(':') ? after.slice(1) : after === '' ? undefined : null;
  }
  return { scheme: scheme.toLowerCase(), host, port, rest };
}

// The HAN peer and the local peer: http, https, ftp or tcp; a host that is
// an IP address or a dotted name with a top-level domain; a port, when
// given, between 1 and 65535.
export function peerUrl(value) {
  const text = value ?? '';
  const url = splitUrl(text);
  if (!url || /\s/.test(text)) return 'The field must be a valid URL with a scheme (http, https, ftp or tcp).';
  if (!URL_SCHEMES.includes(url.scheme)) return 'The scheme must be one of http, https, ftp or tcp.';
  if (!(isIpv4(url.host) || isIpv6Literal(url.host) || isDomainName(url.host))) {
    return 'The host must be an IP address or a full domain name.';
  }
  if (url.port !== undefined) {
    if (url.port === null || !/^[0-9]{1,5}$/.test(url.port) || Number(url.port) < 1 || Number(url.port) > 65535) {
      return 'The port must lie between 1 and 65535.';
    }
  }
  return '';
}

// The first failing rule's reason, or ''.
export function check(value, rules) {
  for (const rule of rules) {
    const reason = rule(value);
    if (reason) return reason;
  }
  return '';
}
