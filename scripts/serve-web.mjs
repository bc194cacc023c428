// Serves a folder of static files on 127.0.0.1 with the strict policy a careful site
// would send: everything only from the page's own origin, WebAssembly compiled but no
// eval, no inline script or style, no plug-ins or form targets, framed by no page.
// Only files directly in the folder are served, the copies the build compressed
// (NAME.br, NAME.gz) in their place when the browser takes them. Whatever a client
// sends, it gets an answer and the server goes on serving.
// As a program: node scripts/serve-web.mjs FOLDER [PORT] prints the address and serves
// until stopped; PORT 0 (the default) takes any free port.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

// Only directives every engine knows: WebKit logs an error for each one it does not
// (manifest-src), so the manifest, styles, images, fetches and the worker come under
// default-src 'self' rather than directives of their own.
export const policy = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// The compressed copies, best first, by the names the build gives them.
const encodings = [['br', '.br'], ['gzip', '.gz']];

// Room for any name of the page with a query after it, far short of what would cost the
// server anything.
const longestPath = 1024;

// A plain file name: no folder, no leading dot, nothing a file system reads otherwise.
// Every spelling of `..` (escaped, doubly escaped, with backslashes) either fails to
// decode or decodes to something that is not one of these.
const plainName = /^[A-Za-z0-9][A-Za-z0-9_-]*(\.[A-Za-z0-9_-]+)*$/;

// The file a request path names, or an HTTP status for a path that names none.
function fileFor(url) {
  if (url.length > longestPath)
    return 414;
  if (!url.startsWith('/'))
    return 400; // absolute or asterisk forms: a browser sends neither to a server like this
  let path;
  try {
    path = decodeURIComponent(url.replace(/[?#].*$/s, ''));
  } catch {
    return 400; // a malformed escape
  }
  if (path.includes('\0'))
    return 400;
  const name = path === '/' ? 'index.html' : path.slice(1);
  return plainName.test(name) && types[extname(name)] ? name : 404;
}

// The encodings the browser takes, from its Accept-Encoding header; q=0 refuses one.
function accepted(header = '') {
  const taken = new Set();
  for (const item of header.split(',')) {
    const [token, ...parameters] = item.trim().toLowerCase().split(';');
    const q = parameters.map(p => p.trim()).find(p => p.startsWith('q='));
    if (token && !(q && Number(q.slice(2)) === 0))
      taken.add(token);
  }
  return name => taken.has(name) || taken.has('*');
}

// The file's bytes, as one of the compressed copies where the browser takes it.
async function body(folder, name, takes) {
  for (const [encoding, suffix] of encodings) {
    if (!takes(encoding))
      continue;
    try {
      return { bytes: await readFile(join(folder, name + suffix)), encoding };
    } catch { /* no such copy: the next, or the file as it is */ }
  }
  return { bytes: await readFile(join(folder, name)) };
}

async function answer(folder, request, response) {
  const headers = { 'Content-Security-Policy': policy, 'X-Content-Type-Options': 'nosniff' };
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { ...headers, Allow: 'GET, HEAD' }).end();
    return;
  }
  const name = fileFor(request.url);
  if (typeof name === 'number') {
    response.writeHead(name, headers).end();
    return;
  }
  let file;
  try {
    file = await body(folder, name, accepted(request.headers['accept-encoding']));
  } catch {
    response.writeHead(404, headers).end();
    return;
  }
  // Browsers ask again each time (no-cache), and get "not modified" for what they
  // hold: the offline worker's copy of a file the page has just loaded costs no bytes.
  const tag = `"${createHash('sha256').update(file.bytes).digest('base64url').slice(0, 27)}"`;
  const cacheHeaders = { ...headers, 'Cache-Control': 'no-cache', 'Vary': 'Accept-Encoding', 'ETag': tag };
  const held = (request.headers['if-none-match'] ?? '').split(',').map(t => t.trim().replace(/^W\//, ''));
  if (held.includes(tag) || held.includes('*')) {
    response.writeHead(304, cacheHeaders).end();
    return;
  }
  response.writeHead(200, {
    ...cacheHeaders,
    'Content-Type': types[extname(name)],
    'Content-Length': file.bytes.length,
    ...(file.encoding ? { 'Content-Encoding': file.encoding } : {}),
  });
  response.end(request.method === 'HEAD' ? undefined : file.bytes);
}

// Resolves to the listening server once it accepts connections.
export function serve(folder, port = 0) {
  const server = createServer((request, response) => {
    answer(folder, request, response).catch(() => {
      // Nothing above should throw; should it, this request fails and no other.
      if (!response.headersSent)
        response.writeHead(500);
      response.end();
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

export function address(server) {
  return `http://127.0.0.1:${server.address().port}/`;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [folder, port = '0'] = process.argv.slice(2);
  if (!folder) {
    console.error('usage: node serve-web.mjs FOLDER [PORT]');
    process.exit(2);
  }
  const server = await serve(folder, Number(port));
  console.log(`Kavrel is served at ${address(server)} (Ctrl+C stops the server)`);
}
