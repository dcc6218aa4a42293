// Field rules of the console's forms. Each returns null when the value
// passes, otherwise the reason: the key of its text in the catalogs' section
// "validation" and the values that text names (shown below the field in the
// active language).

const URL_SCHEMES = ['http', 'https', 'ftp', 'tcp'];

const reason = (key, params) => (params ? { key, params } : { key });

export function required(value) {
  return value === undefined || value === null || String(value).trim() === '' ? reason('required') : null;
}

// A value that a path can carry: "." and ".." are path steps, which the
// browser resolves before any request leaves, so nothing stored under such a
// name could be fetched, changed or deleted again.
export function notDotSegment(value) {
  return value === '.' || value === '..' ? reason('dots') : null;
}

// A rule of the API definition (pattern, minLength, maxLength) as the
// service checks it: lengths in characters, not UTF-16 units. `patternKey`
// names the text that says what the pattern allows.
export function definitionRule({ pattern, minLength, maxLength }, patternKey) {
  const regex = pattern === undefined ? null : new RegExp(pattern, 'u');
  return (value) => {
    const text = value ?? '';
    const length = [...text].length;
    if ((minLength !== undefined && length < minLength) || (maxLength !== undefined && length > maxLength)) {
      return reason('length', { min: minLength ?? 0, max: maxLength });
    }
    return regex && !regex.test(text) ? reason(patternKey) : null;
  };
}

// The rules of the fields that the service checks against its definition
// (`apiRules`, from api-rules.js): profile names, certificate aliases, CLS
// types and CLS ids.
export function definitionFieldRules(apiRules) {
  return {
    name: [required, notDotSegment, definitionRule(apiRules.name, 'name')],
    alias: [required, notDotSegment, definitionRule(apiRules.alias, 'name')],
    clsType: [required, notDotSegment, definitionRule(apiRules.clsType, 'clsType')],
    clsId: [required, notDotSegment, definitionRule(apiRules.clsId)],
  };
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
  if (!url || /\s/.test(text)) return reason('url');
  if (!URL_SCHEMES.includes(url.scheme)) return reason('scheme');
  if (!(isIpv4(url.host) || isIpv6Literal(url.host) || isDomainName(url.host))) return reason('host');
  if (url.port !== undefined) {
    if (url.port === null || !/^[0-9]{1,5}$/.test(url.port) || Number(url.port) < 1 || Number(url.port) > 65535) {
      return reason('port');
    }
  }
  return null;
}

// One of the key store's aliases: a stored profile may name one that has
// gone since, or "TLS-CLIENT" when it was a TLS profile.
export function listedCertificate(aliases) {
  return (value) => (aliases.includes(value) ? null : reason('certificate'));
}

// The first failing rule's reason, or null.
export function check(value, rules) {
  for (const rule of rules) {
    const failure = rule(value);
    if (failure) return failure;
  }
  return null;
}
