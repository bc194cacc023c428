// The page's server alone, over raw sockets: whatever a client sends, it answers with
// a 4xx (or node's own answer to what it cannot parse) and goes on serving; it serves
// only regular files of its folder; it sends the build's compressed copies to a client
// that takes them, answers HEAD, and tells a client that holds a file so; it streams
// files, and drops a client that takes nothing for its idle time.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync,
  symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { brotliCompressSync, brotliDecompressSync, gunzipSync, gzipSync } from 'node:zlib';
import { serve } from '../../scripts/serve-web.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'kavrel-server-'));
const folder = join(scratch, 'page'), outside = join(scratch, 'outside');
const script = Buffer.from('console.log("kavrel");\n'.repeat(40));
// Larger than what the kernel buffers for a local connection that takes nothing (about
// 4 MB here), so that what the server itself holds shows.
const large = 'large.wasm', largeSize = 8 << 20;
let server;

before(async () => {
  mkdirSync(folder);
  mkdirSync(outside);
  writeFileSync(join(folder, 'index.html'), '<!doctype html><title>Kavrel</title>');
  writeFileSync(join(folder, 'kavrel.js'), script);
  writeFileSync(join(folder, 'kavrel.js.gz'), gzipSync(script));
  writeFileSync(join(folder, 'kavrel.js.br'), brotliCompressSync(script));
  writeFileSync(join(folder, '.hidden.js'), 'secret');
  writeFileSync(join(folder, 'frame00.jpg'), Buffer.from([0xff, 0xd8, 0xff, 0xd9]));
  writeFileSync(join(folder, large), Buffer.alloc(largeSize, 7));
  // What lies outside the folder, or is no regular file, is never served.
  writeFileSync(join(outside, 'secret.js'), 'secret');
  symlinkSync(join(outside, 'secret.js'), join(folder, 'out.js'));
  symlinkSync('kavrel.js', join(folder, 'alias.js'));
  symlinkSync(outside, join(folder, 'outside.js'));
  mkdirSync(join(folder, 'folder.js'));
  execFileSync('mkfifo', [join(folder, 'fifo.js')]);
  // A compressed copy that is a link: the file goes as it is.
  writeFileSync(join(folder, 'kavrel.css'), 'body { margin: 0; }\n');
  symlinkSync(join(outside, 'secret.js'), join(folder, 'kavrel.css.br'));
  server = await serve(folder);
});
after(() => {
  server.close();
  server.closeAllConnections();
  rmSync(scratch, { recursive: true, force: true });
});

// Sends `bytes` as they are on a connection of its own; resolves to the status and
// headers of the answer and its body (null when the server answered nothing).
function send(bytes) {
  return new Promise((resolve, reject) => {
    const socket = connect(server.address().port, '127.0.0.1');
    const chunks = [];
    socket.setTimeout(5000, () => socket.destroy(new Error('no answer within 5 s')));
    socket.on('data', chunk => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => {
      const all = Buffer.concat(chunks);
      const split = all.indexOf('\r\n\r\n');
      if (split < 0)
        return resolve(null);
      const [line, ...fields] = all.subarray(0, split).toString('latin1').split('\r\n');
      const headers = Object.fromEntries(fields.map(f => [f.slice(0, f.indexOf(':')).toLowerCase(),
        f.slice(f.indexOf(':') + 1).trim()]));
      resolve({ status: Number(line.split(' ')[1]), headers, body: all.subarray(split + 4) });
    });
    socket.write(bytes); // not end(): a client that stops sending first gets no answer from node
  });
}

const get = (target, headers = '') =>
  send(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n${headers}\r\n`);

// [what, the raw request, the status it gets]
const badRequests = [
  ['a malformed escape', 'GET /%E0%A4%A HTTP/1.1', 400],
  ['a lone percent sign', 'GET /% HTTP/1.1', 400],
  ['an escaped NUL', 'GET /index.html%00.js HTTP/1.1', 400],
  ['a raw NUL', 'GET /index\0.html HTTP/1.1', 400],
  ['an overlong path', `GET /${'a'.repeat(2000)}.js HTTP/1.1`, 414],
  ['a path beyond the header limit', `GET /${'a'.repeat(100000)} HTTP/1.1`, 431],
  ['a path with a folder', 'GET /sub/kavrel.js HTTP/1.1', 404],
  ['a hidden file', 'GET /.hidden.js HTTP/1.1', 404],
  ['a file of no known kind', 'GET /kavrel.js.gz HTTP/1.1', 404],
  ['a plain ..', 'GET /../etc/passwd HTTP/1.1', 404],
  ['.. alone', 'GET /.. HTTP/1.1', 404],
  ['an escaped ..', 'GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1', 404],
  ['.. and escaped slashes', 'GET /..%2f..%2fetc%2fpasswd HTTP/1.1', 404],
  ['a doubly escaped ..', 'GET /%252e%252e%252fetc%252fpasswd HTTP/1.1', 404],
  ['.. with backslashes', 'GET /..\\..\\etc\\passwd HTTP/1.1', 404],
  ['.. with escaped backslashes', 'GET /..%5c..%5cetc%5cpasswd HTTP/1.1', 404],
  ['overlong UTF-8 dots', 'GET /%c0%ae%c0%ae/etc/passwd HTTP/1.1', 400],
  ['an absolute path after a slash', 'GET //etc/passwd HTTP/1.1', 404],
  ['an escaped absolute path', 'GET /%2fetc%2fpasswd HTTP/1.1', 404],
  ['an absolute URL', 'GET http://127.0.0.1/../../etc/passwd HTTP/1.1', 400],
  ['a link to a file outside the folder', 'GET /out.js HTTP/1.1', 404],
  ['a link to a file inside it', 'GET /alias.js HTTP/1.1', 404],
  ['a link to a folder outside it', 'GET /outside.js HTTP/1.1', 404],
  ['a folder', 'GET /folder.js HTTP/1.1', 404],
  ['a FIFO', 'GET /fifo.js HTTP/1.1', 404],
  ['the asterisk form', 'OPTIONS * HTTP/1.1', 405],
  ['CONNECT', 'CONNECT 127.0.0.1:443 HTTP/1.1', 405],
  ['POST', 'POST /index.html HTTP/1.1', 405],
  ['PUT', 'PUT /index.html HTTP/1.1', 405],
  ['DELETE', 'DELETE /index.html HTTP/1.1', 405],
  ['TRACE', 'TRACE / HTTP/1.1', 405],
  ['a method node does not know', 'BREW / HTTP/1.1', 400],
  ['garbage', '\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03', 400],
];

test('every bad request gets a 4xx and the server goes on serving', async () => {
  for (const [what, line, status] of badRequests) {
    const answer = await send(`${line}\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    assert.equal(answer?.status, status, what);
    if (status === 405)
      assert.equal(answer.headers.allow, 'GET, HEAD', what);
    assert.equal((await get('/')).status, 200, `after ${what}`);
  }
});

test('bad headers get a 4xx or a plain answer, and the server goes on serving', async () => {
  const headers = [
    ['a header with no colon', 'Broken\r\n', 400],
    ['a NUL in a header', 'Accept-Encoding: gz\0ip\r\n', 400],
    ['a header beyond the limit', `X-Long: ${'x'.repeat(100000)}\r\n`, 431],
    ['a garbled Accept-Encoding', 'Accept-Encoding: ;;q=,br;q=x,,*;q=\r\n', 200],
  ];
  for (const [what, header, status] of headers) {
    assert.equal((await get('/kavrel.js', header))?.status, status, what);
    assert.equal((await get('/')).status, 200, `after ${what}`);
  }
});

// [Accept-Encoding, the encoding sent]
const encodings = [
  ['gzip, deflate, br, zstd', 'br'],
  ['gzip, deflate', 'gzip'],
  ['br;q=0, gzip', 'gzip'],
  ['GZIP', 'gzip'],
  ['*', 'br'],
  ['br;q=0, *', 'gzip'],
  ['*, br;q=0', 'gzip'],
  ['gzip;q=0, br;q=0, *', undefined],
  ['*;q=0', undefined],
  ['*;q=0, gzip', 'gzip'],
  ['identity', undefined],
  ['', undefined],
];

test('sends the compressed copy the client takes, HEAD the same headers alone, and 304 for a copy held', async () => {
  const decode = { br: brotliDecompressSync, gzip: gunzipSync, undefined: bytes => bytes };
  for (const [accepts, encoding] of encodings) {
    const header = accepts ? `Accept-Encoding: ${accepts}\r\n` : '';
    const answer = await get('/kavrel.js', header);
    assert.equal(answer.status, 200, accepts);
    assert.equal(answer.headers['content-encoding'], encoding, accepts);
    assert.equal(answer.headers.vary, 'Accept-Encoding', accepts);
    assert.equal(Number(answer.headers['content-length']), answer.body.length, accepts);
    assert.deepEqual(decode[encoding](answer.body), script, accepts);
    if (encoding)
      assert.ok(answer.body.length < script.length / 4, `${accepts}: ${answer.body.length} bytes`);

    const head = await send(`HEAD /kavrel.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n${header}\r\n`);
    assert.equal(head.status, 200, accepts);
    assert.equal(head.body.length, 0, accepts);
    for (const name of ['content-type', 'content-length', 'content-encoding', 'vary', 'content-security-policy'])
      assert.equal(head.headers[name], answer.headers[name], `${accepts}: HEAD's ${name}`);
  }
  // A client that holds the copy it would get is told so, for each encoding alone.
  for (const accepts of ['br', 'gzip', 'identity']) {
    const { headers } = await get('/kavrel.js', `Accept-Encoding: ${accepts}\r\n`);
    const again = await get('/kavrel.js', `Accept-Encoding: ${accepts}\r\nIf-None-Match: "stale", ${headers.etag}\r\n`);
    assert.equal(again.status, 304, accepts);
    assert.equal(again.body.length, 0, accepts);
    const other = accepts === 'br' ? 'gzip' : 'br';
    assert.equal((await get('/kavrel.js', `Accept-Encoding: ${other}\r\nIf-None-Match: ${headers.etag}\r\n`)).status,
      200, `${accepts}'s tag for ${other}`);
  }
  // A file the build wrote no copy of goes as it is; so does one whose copy is a link.
  const page = await get('/', 'Accept-Encoding: gzip, br\r\n');
  assert.equal(page.headers['content-encoding'], undefined);
  assert.equal(page.body.toString(), '<!doctype html><title>Kavrel</title>');
  const sheet = await get('/kavrel.css', 'Accept-Encoding: br\r\n');
  assert.deepEqual([sheet.headers['content-encoding'], sheet.body.toString()], [undefined, 'body { margin: 0; }\n']);
});

test('each kind of file the page has goes with its type', async () => {
  const kinds = [['/', 'text/html; charset=utf-8'], ['/kavrel.js', 'text/javascript; charset=utf-8'],
    ['/kavrel.css', 'text/css; charset=utf-8'], ['/frame00.jpg', 'image/jpeg'], [`/${large}`, 'application/wasm']];
  for (const [path, type] of kinds)
    assert.equal((await send(`HEAD ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`))
      .headers['content-type'], type, path);
});

// What the process has read (from files and sockets alike) and written, in bytes.
function io() {
  const text = readFileSync('/proc/self/io', 'utf8');
  return { read: Number(/rchar: (\d+)/.exec(text)[1]), written: Number(/wchar: (\d+)/.exec(text)[1]) };
}
// Waits until the process reads no more, and gives what it has read and written since `from`.
async function settledSince(from) {
  for (let last = io(); ;) {
    await sleep(300);
    const now = io();
    if (now.read - last.read < 4096)
      return { read: now.read - from.read, written: now.written - from.written };
    last = now;
  }
}
// How many times the process has `path` open.
const openCount = path => readdirSync('/proc/self/fd').filter(fd => {
  try {
    return readlinkSync(`/proc/self/fd/${fd}`) === path;
  } catch {
    return false; // closed meanwhile
  }
}).length;
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
async function until(what, condition) {
  for (const end = Date.now() + 20000; !condition(); await sleep(50))
    assert.ok(Date.now() < end, `timed out waiting until ${what}`);
}

// A client that sends `request` and then takes nothing: its socket is paused before it
// connects, so it never reads.
function stalled(port, request = `GET /${large} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`) {
  const socket = connect(port, '127.0.0.1');
  socket.pause();
  socket.on('error', () => {});
  socket.write(request);
  return socket;
}

// What the server holds is what it has read of the file and not yet written: a few
// chunks per client that reads nothing, not the file.
test('a hundred clients that read nothing hold a few chunks of a file each, and nothing once they go', async () => {
  const before = io();
  const clients = Array.from({ length: 100 }, () => stalled(server.address().port));
  let asked = 0;
  const count = request => request.url === `/${large}` && asked++;
  server.on('request', count);
  try {
    await until('every request has come', () => asked === clients.length);
    const { read, written } = await settledSince(before);
    const held = (read - written) / clients.length;
    console.log(`per client: ${(read / clients.length / 1e6).toFixed(2)} MB read, ` +
      `${(written / clients.length / 1e6).toFixed(2)} MB written, ${(held / 1e3).toFixed(0)} kB held`);
    assert.ok(held < largeSize / 8, `each client holds ${held} bytes of the server's`);
  } finally {
    server.off('request', count);
    clients.forEach(client => client.destroy());
  }
  await until('the file is closed', () => openCount(join(folder, large)) === 0);
});

// The tag is the file's digest, worked out once for each version of the file: asking
// for it again reads nothing more of the file; a changed file gets a new tag.
test('a file\'s tag is computed once, and anew when the file changes', async () => {
  const path = `/${large}`;
  const head = (headers = '') => send(`HEAD ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n${headers}\r\n`);
  const { etag } = (await head()).headers;
  const before = io();
  for (let i = 0; i < 20; i++) {
    assert.equal((await head()).headers.etag, etag);
    assert.equal((await get(path, `If-None-Match: ${etag}\r\n`)).status, 304);
  }
  const { read } = await settledSince(before);
  assert.ok(read < largeSize / 4, `40 requests read ${read} bytes`);

  appendFileSync(join(folder, large), 'x');
  const changed = (await head()).headers;
  assert.notEqual(changed.etag, etag);
  assert.equal(Number(changed['content-length']), largeSize + 1);
  assert.equal((await get(path, `If-None-Match: ${etag}\r\n`)).status, 200);
});

// A build that rewrites a file in place with other bytes of the same size, and a copy
// that keeps its time (cp -p, rsync -t): the size and the time say nothing, and a client
// that holds the old bytes must still get the new ones. Only the change time, which no
// copy can set, and the bytes themselves tell.
test('a file rewritten with other bytes of the same size and its time put back gets a new tag', async () => {
  const name = 'same-size.js', path = join(folder, name);
  const old = Buffer.from('console.log("the first build");\n'), fresh = Buffer.from('console.log("the other build");\n');
  assert.equal(old.length, fresh.length);
  writeFileSync(path, old);
  // A whole second, which every file system keeps exactly.
  const time = Math.floor(Date.now() / 1000) - 60;
  utimesSync(path, time, time);
  const first = await get(`/${name}`);
  assert.deepEqual([first.status, first.body], [200, old]);
  assert.equal((await get(`/${name}`, `If-None-Match: ${first.headers.etag}\r\n`)).status, 304);

  const before = statSync(path);
  writeFileSync(path, fresh);
  utimesSync(path, time, time);
  const after = statSync(path);
  assert.deepEqual([after.ino, after.size, after.mtimeMs], [before.ino, before.size, before.mtimeMs], 'the file\'s identity');
  const again = await get(`/${name}`, `If-None-Match: ${first.headers.etag}\r\n`);
  assert.equal(again.status, 200, 'a client holding the first bytes is told it holds them');
  assert.notEqual(again.headers.etag, first.headers.etag);
  assert.deepEqual(again.body, fresh);
  const head = await send(`HEAD /${name} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
  assert.equal(head.headers.etag, again.headers.etag);
});

// With an idle time of its own, far shorter than the 30 s it has by default: a client
// that takes nothing, or sends nothing, is dropped once it has been idle that long;
// one that goes on reading, however slowly, gets the whole file.
test('a client idle for the idle time is dropped; one that goes on reading is not', async () => {
  const idle = 1000;
  const quick = await serve(folder, 0, { idle });
  const port = quick.address().port;
  // The server's end of each connection, closed when it drops it (a client that reads
  // nothing would never see its own end close), by the client's port.
  const dropped = new Map();
  quick.on('connection', socket =>
    dropped.set(socket.remotePort, new Promise(resolve => socket.on('close', resolve))));
  try {
    const table = [
      ['takes nothing of a large file', stalled(port)],
      ['sends nothing', stalled(port, '')],
      ['sends half a request', stalled(port, 'GET / HTTP/1.1\r\n')],
    ];
    for (const [what, client] of table) {
      await until(`${what}: connected`, () => dropped.has(client.localPort));
      await Promise.race([dropped.get(client.localPort), sleep(20 * idle).then(() => assert.fail(`${what}: not dropped`))]);
      client.destroy();
    }
    await until('the file is closed', () => openCount(join(folder, large)) === 0);

    // Reads a chunk, waits, reads the next: never idle for long, but far longer than
    // the idle time in all.
    const reader = connect(port, '127.0.0.1');
    let received = 0;
    reader.on('data', chunk => {
      received += chunk.length;
      reader.pause();
      setTimeout(() => reader.resume(), 20);
    });
    reader.write(`GET /${large} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    const start = Date.now();
    await new Promise(resolve => reader.on('close', resolve));
    console.log(`the slow reader took ${Date.now() - start} ms, idle time ${idle} ms`);
    assert.ok(received > largeSize, `the slow reader got ${received} bytes`);
  } finally {
    quick.close();
    quick.closeAllConnections();
  }
});
