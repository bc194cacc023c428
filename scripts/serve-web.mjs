// Serves a folder of static files on 127.0.0.1 with the strict policy a careful site
// would send: everything only from the page's own origin, WebAssembly compiled but no
// eval, no inline script or style, no plug-ins or form targets, framed by no page.
// Only regular files directly in the folder are served (no symbolic link, which could
// lead out of it), the copies the build compressed (NAME.br, NAME.gz) in their place
// when the browser takes them. Files are streamed, so a client that reads slowly or
// not at all holds a few chunks of a file, never the whole; one that takes nothing for
// 30 s is dropped. Whatever a client sends, it gets an answer and the server goes on
// serving; a failure of its own (a disk that fails, no file descriptor left) is a whole
// 500 answer to that request alone, never a missing file.
// As a program: node scripts/serve-web.mjs FOLDER [PORT] prints the address and serves
// until stopped; PORT 0 (the default) takes any free port.
import { createHash } from 'node:crypto';
import { constants } from 'node:fs';
import { open as openPath } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';
import { pipeline } from 'node:stream';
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

// Sent with every answer the server writes.
const security = { 'Content-Security-Policy': policy, 'X-Content-Type-Options': 'nosniff' };

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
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

// The encodings the browser takes, from its Accept-Encoding header: one it names with
// q=0 is refused even where `*` takes the rest; any other weight takes it. Space may
// stand on either side of the `;` (gzip ; q=0).
function accepted(header = '') {
  const weights = new Map();
  for (const item of header.split(',')) {
    const [token, ...parameters] = item.toLowerCase().split(';').map(part => part.trim());
    const q = parameters.find(p => p.startsWith('q='));
    if (token)
      weights.set(token, q && Number(q.slice(2)) === 0 ? 0 : 1);
  }
  return name => (weights.get(name) ?? weights.get('*') ?? 0) > 0;
}

// What an open that fails says of a name we do not serve: none such, a symbolic link
// (O_NOFOLLOW), a name longer than the file system takes, a socket, a file the server may
// not read. Any other failure (EMFILE, EIO) is the server's, and answered 500.
const notServed = new Set(['ENOENT', 'ENOTDIR', 'ELOOP', 'ENAMETOOLONG', 'ENXIO', 'EACCES']);

// Opens a regular file of the folder with `open`, or gives null: a symbolic link is
// refused at the open, and a FIFO neither blocks the open (O_NONBLOCK) nor passes.
async function openFile(open, path) {
  let handle;
  try {
    handle = await open(path, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch (error) {
    if (notServed.has(error.code))
      return null;
    throw error;
  }
  let stat;
  try {
    stat = await handle.stat();
  } finally {
    if (!stat?.isFile())
      await handle.close();
  }
  return stat.isFile() ? { handle, stat } : null;
}

// The file as it will be sent: one of the compressed copies where the browser takes it.
async function body({ folder, open }, name, takes) {
  for (const [encoding, suffix] of encodings) {
    const file = takes(encoding) && await openFile(open, join(folder, name + suffix));
    if (file)
      return { ...file, path: join(folder, name + suffix), encoding };
  }
  const file = await openFile(open, join(folder, name));
  return file && { ...file, path: join(folder, name) };
}

async function digest(handle, size) {
  const hash = createHash('sha256');
  const chunk = Buffer.alloc(1 << 16);
  for (let at = 0; at < size;) {
    const { bytesRead } = await handle.read(chunk, 0, Math.min(chunk.length, size - at), at);
    if (bytesRead === 0)
      break;
    hash.update(chunk.subarray(0, bytesRead));
    at += bytesRead;
  }
  return `"${hash.digest('base64url').slice(0, 27)}"`;
}

// A file's tag, computed once for each version of it, which its inode, size and times
// tell apart (a build that rewrites a file changes them); requests that come while it
// is computed share the one computation.
function tagOf(tags, { path, handle, stat }) {
  const version = `${stat.dev} ${stat.ino} ${stat.size} ${stat.mtimeMs} ${stat.ctimeMs}`;
  let known = tags.get(path);
  if (known?.version !== version) {
    known = { version, tag: digest(handle, stat.size) };
    tags.set(path, known);
    known.tag.catch(() => tags.get(path) === known && tags.delete(path));
  }
  return known.tag;
}

async function answer(site, request, response) {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { ...security, Allow: 'GET, HEAD' }).end();
    return;
  }
  const name = fileFor(request.url);
  if (typeof name === 'number') {
    response.writeHead(name, security).end();
    return;
  }
  const file = await body(site, name, accepted(request.headers['accept-encoding']));
  if (!file) {
    response.writeHead(404, security).end();
    return;
  }
  let streaming = false;
  try {
    // Browsers ask again each time (no-cache), and get "not modified" for what they
    // hold: the offline worker's copy of a file the page has just loaded costs no bytes.
    const tag = await tagOf(site.tags, file);
    const cacheHeaders = { ...security, 'Cache-Control': 'no-cache', 'Vary': 'Accept-Encoding', 'ETag': tag };
    const held = (request.headers['if-none-match'] ?? '').split(',').map(t => t.trim().replace(/^W\//, ''));
    if (held.includes(tag) || held.includes('*')) {
      response.writeHead(304, cacheHeaders).end();
      return;
    }
    response.writeHead(200, {
      ...cacheHeaders,
      'Content-Type': types[extname(name)],
      'Content-Length': file.stat.size,
      ...(file.encoding ? { 'Content-Encoding': file.encoding } : {}),
    });
    if (request.method === 'HEAD' || file.stat.size === 0) {
      response.end();
      return;
    }
    // A chunk at a time, as fast as the client takes them; a client that goes, or is
    // dropped, closes the file.
    streaming = true;
    pipeline(file.handle.createReadStream({ start: 0, end: file.stat.size - 1 }), response, () => {});
  } finally {
    if (!streaming)
      await file.handle.close();
  }
}

// Resolves to the listening server once it accepts connections. `idle`: how long a
// client may take and send nothing before it is dropped; `open`: how a file is opened
// (fs/promises' open, whose FileHandle the server reads with stat, read and
// createReadStream), which a test replaces with one that fails.
export function serve(folder, port = 0, { idle = 30000, open = openPath } = {}) {
  const site = { folder, open, tags: new Map() };
  const server = createServer((request, response) => {
    answer(site, request, response).catch(() => {
      // The server's own failure (the disk's, say): this request fails, whole, and no
      // other. Once the headers have gone, the answer cannot turn into a 500: the
      // connection is cut, so that the client sees the body short of its length.
      if (!response.headersSent)
        response.writeHead(500, security).end();
      else
        response.destroy();
    });
  });
  server.timeout = idle;
  // Node hands CONNECT to a listener of its own and, with none, closes the connection
  // without a word: it gets the answer every other method the server does not serve gets.
  server.on('connect', (request, socket) => socket.on('error', () => {}).end([
    'HTTP/1.1 405 Method Not Allowed', ...Object.entries(security).map(([name, value]) => `${name}: ${value}`),
    'Allow: GET, HEAD', 'Content-Length: 0', 'Connection: close', '', ''].join('\r\n')));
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
