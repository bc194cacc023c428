// The page's server alone, over raw sockets: whatever a client sends, it answers with
// a 4xx (or node's own answer to what it cannot parse) and goes on serving; every answer
// it writes carries the strict policy and nosniff; it serves only regular files of its
// folder, whole, however small; it sends the build's compressed copies to a client that
// takes them (by weight: q=0 refuses, any other takes), answers HEAD, and tells a client
// that holds a file so, by the file's tag in every form a browser or a cache sends it;
// a failure of its own is a whole 500; it streams files, and drops a client that takes
// nothing for its idle time. Every server listens on 127.0.0.1 and ends with the test.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync,
  symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import { after, before, test } from 'node:test';
import { brotliCompressSync, brotliDecompressSync, gunzipSync, gzipSync } from 'node:zlib';
import { serve } from '../../scripts/serve-web.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'kavrel-server-'));
const folder = join(scratch, 'page'), outside = join(scratch, 'outside');
const script = Buffer.from('console.log("kavrel");\n'.repeat(40));
// Larger than what the kernel buffers for a local connection that takes nothing (about
// 4 MB here), so that what the server itself holds shows.
const large = 'large.wasm', largeSize = 8 << 20;
// Files of 0, 1 and 2 bytes, and of a chunk of the server's stream (64 KiB) and one byte
// more, each byte of them telling where it lies.
const sized = [0, 1, 2, 1 << 16, (1 << 16) + 1].map(size =>
  [`size-${size}.js`, Buffer.from(Array.from({ length: size }, (_, i) => (i * 31 + size) & 0xff))]);
let server, socketFile;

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
  for (const [name, bytes] of sized)
    writeFileSync(join(folder, name), bytes);
  // A socket (which no open reads: ENXIO), there while its listener is.
  socketFile = await new Promise(resolve => {
    const listener = createServer().listen(join(folder, 'socket.js'), () => resolve(listener));
  });
  server = await serve(folder);
});
after(() => {
  server.close();
  server.closeAllConnections();
  socketFile.close();
  rmSync(scratch, { recursive: true, force: true });
});

// The answers in `bytes`, one to each of `methods` in turn, each read to the end its
// Content-Length or chunked coding gives (none after HEAD or a 304), or to the end of the
// bytes where it says neither; they stop at the first that is not whole or does not start
// with a status line. `rest`: what lies after the last whole answer. Each answer has its
// status, its header fields by name and as the list of them sent, and its body.
function readAnswers(bytes, methods) {
  const answers = [];
  let at = 0;
  for (const method of methods) {
    const split = bytes.indexOf('\r\n\r\n', at);
    if (split < 0)
      break;
    const [line, ...fields] = bytes.subarray(at, split).toString('latin1').split('\r\n');
    const status = Number(/^HTTP\/1\.[01] (\d{3})( |$)/.exec(line)?.[1]);
    if (!status)
      break; // no answer starts here: the one before sent fewer bytes than it said
    const lines = fields.map(f => [f.slice(0, f.indexOf(':')).toLowerCase(), f.slice(f.indexOf(':') + 1).trim()]);
    const headers = Object.fromEntries(lines);
    let body = Buffer.alloc(0), end = split + 4;
    if (method === 'HEAD' || status === 304 || status === 204) {
      // no body
    } else if (headers['transfer-encoding'] === 'chunked') {
      const chunks = [];
      for (let size; size !== 0;) {
        const eol = bytes.indexOf('\r\n', end);
        size = parseInt(bytes.subarray(end, eol).toString('latin1'), 16);
        if (eol < 0 || !(size >= 0) || bytes.length < eol + 4 + size)
          return { answers, rest: bytes.subarray(at) };
        chunks.push(bytes.subarray(eol + 2, eol + 2 + size));
        end = eol + 4 + size;
      }
      body = Buffer.concat(chunks);
    } else if (headers['content-length'] !== undefined) {
      const length = Number(headers['content-length']);
      if (bytes.length < end + length)
        return { answers, rest: bytes.subarray(at) };
      body = bytes.subarray(end, end + length);
      end += length;
    } else {
      body = bytes.subarray(end);
      end = bytes.length;
    }
    answers.push({ status, headers, lines, body });
    at = end;
  }
  return { answers, rest: bytes.subarray(at) };
}

// Sends `bytes` as they are on a connection of its own to `port` and reads until the
// server closes it; resolves to everything the server sent.
function talk(bytes, port) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    const chunks = [];
    socket.setTimeout(5000, () => socket.destroy(new Error('no answer within 5 s')));
    socket.on('data', chunk => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => resolve(Buffer.concat(chunks)));
    socket.write(bytes); // not end(): a client that stops sending first gets no answer from node
  });
}

// Sends `bytes`, one request, as they are; resolves to its answer (null when the server
// answered nothing), failing where the answer came short of its length.
async function send(bytes, port = server.address().port) {
  const all = await talk(bytes, port);
  if (all.indexOf('\r\n\r\n') < 0)
    return null;
  const [answer] = readAnswers(all, [String(bytes).split(' ')[0]]).answers;
  assert.ok(answer, `the answer was cut short: ${all.subarray(0, 400).toString('latin1')}`);
  return answer;
}

const get = (target, headers = '') =>
  send(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n${headers}\r\n`);

// Sends `requests` ([method, target, header field...]) on one connection, all at once as
// a client that pipelines them, the last closing it; resolves to their answers, failing
// unless each came whole and nothing more. An answer short of its length takes bytes of
// the next, an answer that never ends keeps the rest from coming, a connection cut off
// loses them: each fails here, however it ends.
async function exchange(requests, port = server.address().port) {
  const all = await talk(requests.map(([method, target, ...fields], i) =>
    [`${method} ${target} HTTP/1.1`, 'Host: 127.0.0.1', ...fields,
      ...(i === requests.length - 1 ? ['Connection: close'] : []), '', ''].join('\r\n')).join(''), port);
  const { answers, rest } = readAnswers(all, requests.map(([method]) => method));
  assert.ok(answers.length === requests.length && rest.length === 0,
    `${answers.length} of ${requests.length} answers came whole, then ${rest.length} bytes: ` +
    `${rest.subarray(0, 400).toString('latin1')}`);
  return answers;
}

// The policy whole, as the README gives it to those who host the page elsewhere, and
// directive by directive.
const strictPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; object-src 'none'; " +
  "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const directives = [
  ['default-src', "'self'"],
  ['script-src', "'self' 'wasm-unsafe-eval'"],
  ['object-src', "'none'"],
  ['base-uri', "'none'"],
  ['form-action', "'none'"],
  ['frame-ancestors', "'none'"],
];

// `answer` carries one policy, the strict one, and nosniff once.
function assertSecure(answer, what) {
  const values = name => answer.lines.filter(([field]) => field === name).map(([, value]) => value);
  assert.deepEqual(values('x-content-type-options'), ['nosniff'], `${what}: X-Content-Type-Options`);
  const policies = values('content-security-policy');
  assert.equal(policies.length, 1, `${what}: ${policies.length} policies`);
  const sent = new Map();
  for (const directive of policies[0].split(';').map(d => d.trim()).filter(Boolean)) {
    const [name, ...sources] = directive.split(/\s+/);
    assert.ok(!sent.has(name.toLowerCase()), `${what}: ${name} twice (a browser takes the first)`);
    sent.set(name.toLowerCase(), sources.join(' '));
  }
  for (const [name, sources] of directives)
    assert.equal(sent.get(name), sources, `${what}: ${name}`);
  assert.deepEqual([...sent.keys()], directives.map(([name]) => name), `${what}: the directives`);
  assert.equal(policies[0], strictPolicy, `${what}: the policy`);
}

// [what, the raw request, the status it gets]
const badRequests = [
  ['a malformed escape', 'GET /%E0%A4%A HTTP/1.1', 400],
  ['a lone percent sign', 'GET /% HTTP/1.1', 400],
  ['an escaped NUL', 'GET /index.html%00.js HTTP/1.1', 400],
  ['a raw NUL', 'GET /index\0.html HTTP/1.1', 400],
  ['an overlong path', `GET /${'a'.repeat(2000)}.js HTTP/1.1`, 414],
  ['a name too long for the file system', `GET /${'a'.repeat(300)}.js HTTP/1.1`, 404],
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
  ['a socket', 'GET /socket.js HTTP/1.1', 404],
  ['the asterisk form', 'OPTIONS * HTTP/1.1', 405],
  ['CONNECT', 'CONNECT 127.0.0.1:443 HTTP/1.1', 405],
  ['POST', 'POST /index.html HTTP/1.1', 405],
  ['PUT', 'PUT /index.html HTTP/1.1', 405],
  ['DELETE', 'DELETE /index.html HTTP/1.1', 405],
  ['TRACE', 'TRACE / HTTP/1.1', 405],
  ['a method node does not know', 'BREW / HTTP/1.1', 400],
  ['garbage', '\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03', 400],
];

// What node answers itself, before the server sees a request.
const nodeAnswers = new Set(['a raw NUL', 'a path beyond the header limit', 'a method node does not know', 'garbage']);

test('every bad request gets a 4xx and the server goes on serving', async () => {
  for (const [what, line, status] of badRequests) {
    const answer = await send(`${line}\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    assert.equal(answer?.status, status, what);
    if (status === 405)
      assert.equal(answer.headers.allow, 'GET, HEAD', what);
    if (!nodeAnswers.has(what))
      assertSecure(answer, what);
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
  // Any weight but 0 takes an encoding, however low; 0 in any spelling refuses it.
  ['gzip;q=1.0, identity;q=0.5', 'gzip'],
  ['gzip;q=0.5', 'gzip'],
  ['br;q=0.001', 'br'],
  ['br;q=1, gzip;q=1.000', 'br'],
  ['*;q=0.1', 'br'],
  ['br;q=0.0, gzip;q=0.9', 'gzip'],
  ['br;q=0.000, gzip;q=0.', undefined],
  ['br;Q=0, gzip', 'gzip'],
  ['br;q=0, *;q=0.2', 'gzip'],
  // Space on either side of the `;`, as RFC 9110 allows.
  ['br ; q=0, gzip ;q=0.8', 'gzip'],
  ['br ;q=0, *', 'gzip'],
  // Nothing taken, not even the file as it is: it goes as it is (RFC 9110, 12.5.3).
  ['*;q=0, identity;q=0', undefined],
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

test('every answer the server writes carries the policy whole and nosniff, as the README says', async () => {
  // [what, the request, the status]
  const answers = [
    ['the page', 'GET / HTTP/1.1', 200],
    ['HEAD', 'HEAD /kavrel.js HTTP/1.1', 200],
    ['a compressed copy', 'GET /kavrel.js HTTP/1.1\r\nAccept-Encoding: br', 200],
    ['an image', 'GET /frame00.jpg HTTP/1.1', 200],
    ['an empty file', 'GET /size-0.js HTTP/1.1', 200],
    ['a 304', 'GET /kavrel.js HTTP/1.1\r\nIf-None-Match: *', 304],
    ['a 304 to HEAD', 'HEAD /kavrel.js HTTP/1.1\r\nIf-None-Match: *', 304],
    ['no such file', 'GET /missing.js HTTP/1.1', 404],
    ['a malformed escape', 'GET /% HTTP/1.1', 400],
    ['an overlong path', `GET /${'a'.repeat(2000)}.js HTTP/1.1`, 414],
    ['POST', 'POST / HTTP/1.1', 405],
    ['CONNECT', 'CONNECT 127.0.0.1:443 HTTP/1.1', 405],
  ];
  for (const [what, request, status] of answers) {
    const answer = await send(`${request}\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    assert.equal(answer?.status, status, what);
    assertSecure(answer, what);
  }
  const readme = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
  assert.ok(readme.split('\n').includes(strictPolicy), 'the README gives hosts the policy the server sends');
});

test('files of 0, 1 and many bytes go whole to GET, and their headers alone to HEAD', async () => {
  // [the file, its bytes, the Accept-Encoding]: one after another on one connection, so
  // that an answer short of its length, or one that cuts the connection, shows.
  const files = [...sized.map(([name, bytes]) => [name, bytes, 'identity']),
    ['kavrel.js', brotliCompressSync(script), 'br'], [large, readFileSync(join(folder, large)), 'identity']];
  const requests = files.flatMap(([name, , accepts]) =>
    ['GET', 'HEAD', 'GET'].map(method => [method, `/${name}`, `Accept-Encoding: ${accepts}`]));
  const answers = await exchange(requests);
  files.forEach(([name, bytes], i) => {
    const [got, head, again] = answers.slice(3 * i, 3 * i + 3);
    const what = `${name}, ${bytes.length} bytes`;
    for (const answer of [got, head, again])
      assert.equal(answer.status, 200, what);
    assert.equal(got.headers['content-length'], String(bytes.length), what);
    for (const [which, answer] of [['GET', got], ['a second GET', again]])
      assert.ok(answer.body.equals(bytes), `${what}: ${which}'s body is other bytes, ` +
        `${answer.body.length} of them, starting ${answer.body.subarray(0, 8).toString('hex')}`);
    assert.equal(head.body.length, 0, `${what}: HEAD's body`);
    for (const field of ['content-length', 'content-type', 'content-encoding', 'etag', 'cache-control', 'vary'])
      assert.equal(head.headers[field], got.headers[field], `${what}: HEAD's ${field}`);
  });
});

// A browser keeps what it gets and asks again each time it would use it, to get a 304
// for what has not changed: `no-cache`, and nothing else, on each answer it keeps.
test('each file, its copies, and each 304 go with Cache-Control: no-cache', async () => {
  // [what, the request]
  const kept = [
    ['the page', ['GET', '/']],
    ['a script as it is', ['GET', '/kavrel.js']],
    ['its brotli copy', ['GET', '/kavrel.js', 'Accept-Encoding: br']],
    ['its gzip copy', ['GET', '/kavrel.js', 'Accept-Encoding: gzip']],
    ['HEAD', ['HEAD', '/kavrel.js']],
    ['an image', ['GET', '/frame00.jpg']],
    ['an empty file', ['GET', '/size-0.js']],
    ['a 304', ['GET', '/kavrel.js', 'If-None-Match: *']],
    ['a 304 to HEAD', ['HEAD', '/kavrel.js', 'If-None-Match: *']],
  ];
  const answers = await exchange(kept.map(([, request]) => request));
  kept.forEach(([what], i) => {
    const fields = answers[i].lines.filter(([name]) => ['cache-control', 'expires', 'pragma'].includes(name));
    assert.deepEqual(fields, [['cache-control', 'no-cache']], what);
  });
});

// The server tags each file (ETag) and claims nothing else: no Last-Modified, for a time
// says nothing of a file's bytes (a copy keeps its time, see below), and no ranges.
test('a client that holds a file is told so, by its tag in every form browsers and caches send', async () => {
  const tagOf = async accepts => (await get('/kavrel.js', `Accept-Encoding: ${accepts}\r\n`)).headers.etag;
  const t = { plain: await tagOf('identity'), br: await tagOf('br') };
  assert.match(t.plain, /^"[^"]+"$/);
  const day = 24 * 3600 * 1000, since = at => `If-Modified-Since: ${new Date(at).toUTCString()}`;
  // [what, the method and path, the request's header fields, the status]
  const conditions = [
    ['its tag', 'GET /kavrel.js', [`If-None-Match: ${t.plain}`], 304],
    ['its tag, weak', 'GET /kavrel.js', [`If-None-Match: W/${t.plain}`], 304],
    ['a list, its tag last', 'GET /kavrel.js', [`If-None-Match: "old", W/"older", ${t.plain}`], 304],
    ['a list, its tag first, no space', 'GET /kavrel.js', [`If-None-Match: ${t.plain},"old"`], 304],
    ['a list of weak tags', 'GET /kavrel.js', [`If-None-Match: W/"old", W/${t.plain}`], 304],
    ['its tag in a second field', 'GET /kavrel.js', ['If-None-Match: "old"', `If-None-Match: ${t.plain}`], 304],
    ['*', 'GET /kavrel.js', ['If-None-Match: *'], 304],
    ['the brotli copy\'s weak tag, taking it', 'GET /kavrel.js',
      ['Accept-Encoding: br', `If-None-Match: W/${t.br}`], 304],
    ['its tag, with If-Modified-Since long past', 'GET /kavrel.js', [`If-None-Match: ${t.plain}`, since(0)], 304],
    ['its tag, to HEAD', 'HEAD /kavrel.js', [`If-None-Match: ${t.plain}`], 304],
    ['*, to HEAD', 'HEAD /kavrel.js', ['If-None-Match: *'], 304],
    ['another tag', 'GET /kavrel.js', ['If-None-Match: "old"'], 200],
    ['another weak tag', 'GET /kavrel.js', ['If-None-Match: W/"old"'], 200],
    ['its tag without its quotes', 'GET /kavrel.js', [`If-None-Match: ${t.plain.slice(1, -1)}`], 200],
    ['its tag cut short', 'GET /kavrel.js', [`If-None-Match: ${t.plain.slice(0, -2)}"`], 200],
    ['the brotli copy\'s tag, not taking it', 'GET /kavrel.js', [`If-None-Match: ${t.br}`], 200],
    ['an empty If-None-Match', 'GET /kavrel.js', ['If-None-Match: '], 200],
    ['another tag, to HEAD', 'HEAD /kavrel.js', ['If-None-Match: "old"'], 200],
    ['If-Modified-Since a day ahead', 'GET /kavrel.js', [since(Date.now() + day)], 200],
    ['another tag, with If-Modified-Since a day ahead', 'GET /kavrel.js',
      ['If-None-Match: "old"', since(Date.now() + day)], 200],
    ['a range', 'GET /kavrel.js', ['Range: bytes=0-0'], 200],
    ['*, for no such file', 'GET /missing.js', ['If-None-Match: *'], 404],
  ];
  const answers = await exchange(conditions.map(([, request, fields]) => [...request.split(' '), ...fields]));
  conditions.forEach(([what, request, fields, status], i) => {
    const answer = answers[i];
    assert.equal(answer.status, status, what);
    assert.equal(answer.headers['last-modified'], undefined, `${what}: Last-Modified`);
    assert.equal(answer.headers['accept-ranges'], undefined, `${what}: Accept-Ranges`);
    if (status === 404)
      return;
    // A 304 says what the 200 would have said of the copy: its tag, how to keep it, what it varies by.
    assert.equal(answer.headers.etag, fields.includes('Accept-Encoding: br') ? t.br : t.plain, `${what}: ETag`);
    assert.equal(answer.headers['cache-control'], 'no-cache', `${what}: Cache-Control`);
    assert.equal(answer.headers.vary, 'Accept-Encoding', `${what}: Vary`);
    assertSecure(answer, what);
    const body = status === 200 && request.startsWith('GET') ? script : Buffer.alloc(0);
    assert.deepEqual(answer.body, body, `${what}: the body`);
  });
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
// `promise`, failing unless it settles within `ms`. The timer is cleared as it settles: one
// left behind (a race against a sleep) kept the process, and the row, waiting for it.
async function within(ms, promise, what) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: not within ${ms} ms`)), ms);
    })]);
  } finally {
    clearTimeout(timer);
  }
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

// The server's own failures, made by the file opener it is handed: the request gets a
// whole 500 (or, once the headers have gone, a connection cut short of the length they
// promised), every file it opened is closed, and the next request is served as if
// nothing happened.
test('a failure of the server\'s own is a whole 500, to that request alone', async () => {
  const failure = code => Object.assign(new Error(`${code}, made by the test`), { code });
  let failing; // [where, code], cleared once it has failed
  const fails = where => {
    const fault = failing?.[0] === where && failing;
    failing = fault ? undefined : failing;
    return fault;
  };
  // Reads a chunk, then fails.
  async function* cutShort(stream) {
    for await (const chunk of stream) {
      yield chunk;
      throw failure('EIO');
    }
  }
  // Every file opened, held here so that none is closed by the garbage collector: each
  // must be closed by the server (its fd is then -1).
  const opened = [];
  const closed = () => opened.every(handle => handle.fd === -1);
  const faultyOpen = async (path, flags) => {
    const fault = fails('open');
    if (fault)
      throw failure(fault[1]);
    const handle = await open(path, flags);
    opened.push(handle);
    return new Proxy(handle, {
      get(target, key) {
        const fault = fails(key);
        if (fault)
          return key === 'createReadStream'
            ? options => Readable.from(cutShort(target.createReadStream(options)), { objectMode: false })
            : () => Promise.reject(failure(fault[1]));
        const value = Reflect.get(target, key);
        return typeof value === 'function' ? value.bind(target) : value;
      },
    });
  };
  // More than one chunk of the server's stream.
  const [name, bytes] = sized.at(-1);
  const { etag } = (await get(`/${name}`)).headers;
  // [what, where it fails, the error, the status]
  const failures = [
    ['no file descriptor is left', 'open', 'EMFILE', 500],
    ['the disk fails at the open', 'open', 'EIO', 500],
    ['the file goes as it is opened', 'open', 'ENOENT', 404],
    ['the file\'s status cannot be read', 'stat', 'EIO', 500],
    ['the file cannot be read for its tag', 'read', 'EIO', 500],
  ];
  for (const [what, where, code, status] of failures) {
    // A server of its own for each, which has worked out no tag yet.
    const faulty = await serve(folder, 0, { open: faultyOpen });
    try {
      failing = [where, code];
      // The two requests are handled side by side: the failure is made in whichever
      // reaches the file first, and the other is served whole on the same connection.
      const answers = await exchange([['GET', `/${name}`], ['GET', `/${name}`]], faulty.address().port);
      const [failed, next] = answers[0].status === 200 ? [answers[1], answers[0]] : answers;
      assert.equal(failing, undefined, `${what}: the failure was made`);
      assert.deepEqual([failed.status, failed.body.length], [status, 0], what);
      assertSecure(failed, what);
      assert.deepEqual([next.status, next.headers.etag], [200, etag], `${what}: the next request`);
      assert.ok(next.body.equals(bytes), `${what}: the next request's body`);
      await until(`${what}: the file is closed`, closed);
    } finally {
      faulty.close();
      faulty.closeAllConnections();
    }
  }
  const faulty = await serve(folder, 0, { open: faultyOpen });
  try {
    failing = ['createReadStream', 'EIO'];
    const request = `GET /${name} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;
    const cut = await talk(request, faulty.address().port);
    assert.equal(failing, undefined, 'the stream failed');
    const { answers, rest } = readAnswers(cut, ['GET']);
    assert.equal(answers.length, 0, 'a stream that fails: no whole answer');
    assert.match(rest.toString('latin1', 0, 20), /^HTTP\/1.1 200 /);
    const sent = rest.length - rest.indexOf('\r\n\r\n') - 4;
    assert.ok(sent < bytes.length, `a stream that fails: ${sent} bytes of ${bytes.length}`);
    await until('a stream that fails: the file is closed', closed);
    const [next] = await exchange([['GET', `/${name}`]], faulty.address().port);
    assert.ok(next.body.equals(bytes), 'after a stream that failed');
  } finally {
    faulty.close();
    faulty.closeAllConnections();
  }
});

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
      await within(20 * idle, dropped.get(client.localPort), `${what}: dropped`);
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
