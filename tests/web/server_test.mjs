// The page's server alone, over raw sockets: whatever a client sends, it answers with
// a 4xx (or node's own answer to what it cannot parse) and goes on serving; it sends
// the build's compressed copies to a client that takes them, answers HEAD, and tells a
// client that holds a file so.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { brotliCompressSync, brotliDecompressSync, gunzipSync, gzipSync } from 'node:zlib';
import { serve } from '../../scripts/serve-web.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'kavrel-server-'));
const script = Buffer.from('console.log("kavrel");\n'.repeat(40));
let server;

before(async () => {
  writeFileSync(join(scratch, 'index.html'), '<!doctype html><title>Kavrel</title>');
  writeFileSync(join(scratch, 'kavrel.js'), script);
  writeFileSync(join(scratch, 'kavrel.js.gz'), gzipSync(script));
  writeFileSync(join(scratch, 'kavrel.js.br'), brotliCompressSync(script));
  writeFileSync(join(scratch, '.hidden.js'), 'secret');
  server = await serve(scratch);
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
  ['the asterisk form', 'OPTIONS * HTTP/1.1', 405],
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
  // A file the build wrote no copy of goes as it is.
  const page = await get('/', 'Accept-Encoding: gzip, br\r\n');
  assert.equal(page.headers['content-encoding'], undefined);
  assert.equal(page.body.toString(), '<!doctype html><title>Kavrel</title>');
});
