// Whether two base URLs name the same speech endpoint, decided as the native side decides it
// (storage::is_vendor_cloud_url): the parts of the URL are compared, not its text. The cases
// both sides run are in vendor-url-cases.json.

/**
 * Unicode White_Space, the set the native side trims. JavaScript's trim() differs: it takes
 * U+FEFF and leaves U+0085.
 */
const WHITE_SPACE =
  '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const AROUND = new RegExp(`^${WHITE_SPACE}+|${WHITE_SPACE}+$`, 'g');

export function trimWhiteSpace(text: string): string {
  return text.replace(AROUND, '');
}

// An absolute URL with a host part (RFC 3986), the form the native parser accepts; anything else,
// such as a backslash or a blank inside, does not parse on either side.
const UNRESERVED = 'A-Za-z0-9\\-._~';
const SUB_DELIMS = "!$&'()*+,;=";
const PCT_ENCODED = '%[0-9A-Fa-f]{2}';
const chars = (extra: string) => `(?:[${UNRESERVED}${SUB_DELIMS}${extra}]|${PCT_ENCODED})*`;
const URL_FORM = new RegExp(
  `^([A-Za-z][A-Za-z0-9+.\\-]*)://` +
    `(?:${chars(':')}@)?` +
    `(\\[[0-9A-Fa-f:.]+\\]|${chars('')})` +
    `(?::([0-9]*))?` +
    `((?:/${chars(':@')})*)` +
    `(?:\\?${chars(':@/?')})?` +
    `(?:#${chars(':@/?')})?$`,
);

function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

/** Percent-encodings decoded where `decode` allows it, the others with upper-case digits. */
function percentNormalised(text: string, decode: (c: string) => boolean): string {
  return text.replace(/%([0-9A-Fa-f]{2})/g, (_match, hex: string) => {
    const c = String.fromCharCode(parseInt(hex, 16));
    return decode(c) ? c : `%${hex.toUpperCase()}`;
  });
}

const isUnreserved = (c: string) => /^[A-Za-z0-9\-._~]$/.test(c);

interface EndpointParts {
  scheme: string;
  host: string;
  port: string;
  path: string;
}

/**
 * Where a base URL's requests go, spelled one way: scheme and host in lower case, the host
 * without a trailing dot, the scheme's default port filled in, the path without dot or empty
 * segments and without the "/audio/transcriptions" requests append. User information, query and
 * fragment are left out. Null for an address that is no URL with a host part.
 */
function endpointParts(url: string): EndpointParts | null {
  const match = URL_FORM.exec(trimWhiteSpace(url));
  if (!match) return null;
  const [, scheme = '', rawHost = '', rawPort = '', rawPath = ''] = match;
  const lowerScheme = asciiLower(scheme);
  let host = asciiLower(percentNormalised(rawHost, () => true));
  if (host.endsWith('.')) host = host.slice(0, -1);
  let port = rawPort.replace(/^0+(?=.)/, '');
  if (port === '') port = lowerScheme === 'https' ? '443' : lowerScheme === 'http' ? '80' : '';
  const segments: string[] = [];
  for (const raw of rawPath.split('/')) {
    const segment = percentNormalised(raw, isUnreserved);
    if (segment === '..' && segments.length > 0) segments.pop();
    else if (segment !== '' && segment !== '.' && segment !== '..') segments.push(segment);
  }
  if (segments.length >= 2 && segments.at(-2) === 'audio' && segments.at(-1) === 'transcriptions') {
    segments.splice(-2);
  }
  return { scheme: lowerScheme, host, port, path: `/${segments.join('/')}` };
}

/** The text as written, for an address that is no URL: trimmed, without trailing slashes. */
function comparableText(url: string): string {
  return trimWhiteSpace(url).replace(/\/+$/, '');
}

/** True when both base URLs name the same endpoint, however each is spelled. */
export function sameEndpoint(a: string, b: string): boolean {
  const left = endpointParts(a);
  const right = endpointParts(b);
  if (left && right) {
    return (
      left.scheme === right.scheme &&
      left.host === right.host &&
      left.port === right.port &&
      left.path === right.path
    );
  }
  return comparableText(a) === comparableText(b);
}
