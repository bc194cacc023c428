// The page after one visit: its worker, registered only once the first frame shows,
// plays it again with the server gone; a second build replaces the cached set whole;
// the page is installable; and its files travel compressed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, cpSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from '../../scripts/serve-web.mjs';
import { eachEngine, openPlayer, sleep, waitForPlayback, waitUntil } from './browser.mjs';

const pageFolder = process.env.KAVREL_WEB_PAGE;
const sources = fileURLToPath(new URL('../../window/web/', import.meta.url));

// The files a build's worker lists, with their digests.
function workerList(folder) {
  const worker = readFileSync(join(folder, 'kavrel-worker.js'), 'utf8');
  return Object.fromEntries([...worker.matchAll(/\['([^']+)', '([0-9a-f]{64})'\]/g)].map(m => [m[1], m[2]]));
}

// The page build's last step, as the build runs it, on the page in `folder`.
const finishBuildIn = folder => execFileSync(process.env.KAVREL_CMAKE || 'cmake', [`-DPAGE=${folder}`,
  `-DFILES=${Object.keys(workerList(pageFolder)).join(',')}`, `-DTEMPLATE=${join(sources, 'kavrel-worker.js.in')}`,
  `-DGZIP=${process.env.KAVREL_GZIP || 'gzip'}`, `-DBROTLI=${process.env.KAVREL_BROTLI || ''}`,
  '-P', join(sources, 'finish_page.cmake')]);

// Loads the page and waits for its first frame and its worker, active.
async function visit(player) {
  await player.goto();
  await player.page.waitForFunction(() => window.kavrelTest.draws.length > 0);
  await player.page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
}

// The page's caches as the page sees them: each name with every file's SHA-256.
const cachedFiles = page => page.evaluate(async () => {
  const hex = bytes => Array.from(new Uint8Array(bytes), b => b.toString(16).padStart(2, '0')).join('');
  const all = {};
  for (const name of await caches.keys()) {
    const cache = await caches.open(name);
    all[name] = {};
    for (const request of await cache.keys())
      all[name][new URL(request.url).pathname.slice(1)] =
        hex(await crypto.subtle.digest('SHA-256', await (await cache.match(request)).arrayBuffer()));
  }
  return all;
});

// In every engine: the worker holds the build's whole set, and the page plays from it
// with the server gone.
eachEngine('after one visit the page plays again with the server gone', {}, async engine => {
  const player = await openPlayer({ engine });
  try {
    await visit(player);
    assert.deepEqual(Object.values(await cachedFiles(player.page)), [workerList(pageFolder)]);
    player.stopServer();
    await player.reload();
    await waitForPlayback(player);
  } finally {
    await player.close();
  }
});

// Where the requests can be watched: the worker comes after the first frame, costs no
// second download, and serves every file with the network off too.
eachEngine('after one visit the page plays with the server gone and with the network off, every file from the worker',
  { needs: ['devtools'] }, async engine => {
  const player = await openPlayer({ engine });
  const wasmRequests = [], wasmAnswers = [];
  player.page.on('request', request => request.url().endsWith('/kavrel.wasm') && wasmRequests.push(request.url()));
  player.server.on('request', (request, response) => request.url === '/kavrel.wasm' &&
    response.on('finish', () => wasmAnswers.push(response.statusCode)));
  try {
    await visit(player);
    const { registered, firstDraw } = await player.page.evaluate(() =>
      ({ registered: window.kavrelTest.registered, firstDraw: window.kavrelTest.draws[0] }));
    assert.ok(registered >= firstDraw, `the worker was registered at ${registered} ms, the first frame drawn at ${firstDraw}`);
    assert.equal(wasmRequests.length, 1, 'the first visit fetches kavrel.wasm once, preloaded');
    assert.deepEqual(Object.values(await cachedFiles(player.page)), [workerList(pageFolder)]);
    assert.deepEqual(wasmAnswers, [200, 304], 'the worker\'s copy of kavrel.wasm is the one the page loaded');

    player.stopServer();
    for (const how of ['server stopped', 'network off']) {
      if (how === 'network off')
        await player.page.setOfflineMode(true);
      const fromNetwork = [];
      const listener = response => response.fromServiceWorker() || fromNetwork.push(response.url());
      player.page.on('response', listener);
      await player.page.reload();
      await waitForPlayback(player);
      player.page.off('response', listener);
      assert.deepEqual(fromNetwork, [], how);
    }
  } finally {
    await player.close();
  }
});

eachEngine('a second build installs whole beside the first, takes over when no old page is open, drops the old cache; ' +
  'a build that does not match its worker never installs', { needs: ['devtools'] },
  async engine => {
    const scratch = mkdtempSync(join(tmpdir(), 'kavrel-build-'));
    const folder = join(scratch, 'page');
    const finishBuild = () => finishBuildIn(folder);
    cpSync(pageFolder, folder, { recursive: true });
    const player = await openPlayer({ engine, folder });
    try {
      await visit(player);
      const first = await cachedFiles(player.page);
      const [firstName] = Object.keys(first);

      // The second build: a style sheet changed, and the build's last step run again.
      const marker = '/* the second build */';
      appendFileSync(join(folder, 'kavrel.css'), `${marker}\n`);
      finishBuild();
      const second = workerList(folder);

      // The page open meanwhile finds the new worker, which installs its whole set in a
      // cache of its own and waits, while the page goes on with the first build's files.
      await player.page.reload();
      await waitUntil('the new worker installed', () => player.page.evaluate(async () =>
        (await navigator.serviceWorker.getRegistration())?.waiting?.state === 'installed'));
      const both = await cachedFiles(player.page);
      assert.deepEqual(both[firstName], first[firstName], 'the first build\'s cache, untouched');
      const secondName = Object.keys(both).find(name => name !== firstName);
      assert.deepEqual(Object.keys(both).length, 2);
      assert.deepEqual(both[secondName], second, 'the second build\'s cache holds its whole set');
      const sheet = () => player.page.evaluate(() => fetch('kavrel.css').then(response => response.text()));
      assert.ok(!(await sheet()).includes(marker), 'an open page of the first build keeps its files');

      // With no page of the first build open, the second takes over and the first cache
      // goes. The browser's own record of the worker's versions tells when, without a
      // page of the site open meanwhile (which would hold the first build in charge).
      const page = await player.browser.newPage();
      const watcher = await page.createCDPSession();
      const versions = new Map();
      watcher.on('ServiceWorker.workerVersionUpdated', ({ versions: updated }) =>
        updated.forEach(version => versions.set(version.versionId, version.status)));
      await watcher.send('ServiceWorker.enable');
      const waiting = await waitUntil('the waiting version', () =>
        [...versions].find(([, status]) => status === 'installed')?.[0]);
      await player.page.close();
      await waitUntil('the second build in charge', () => versions.get(waiting) === 'activated');
      await page.goto(player.url);
      await waitUntil('the first build\'s cache dropped', async () =>
        Object.keys(await cachedFiles(page)).join() === secondName, 20000);
      await page.reload();
      const pageSheet = () => page.evaluate(() => fetch('kavrel.css').then(response => response.text()));
      assert.ok((await pageSheet()).includes(marker));

      // A third build whose files change again on the server after its worker was
      // written (a copy half done): its worker fails to install, and the second build
      // stays in charge with its cache whole.
      appendFileSync(join(folder, 'kavrel.css'), '/* the third build */\n');
      finishBuild();
      for (const suffix of ['.gz', '.br'])
        rmSync(join(folder, `kavrel.css${suffix}`), { force: true });
      appendFileSync(join(folder, 'kavrel.css'), '/* a fourth, half copied */\n');
      const known = new Set(versions.keys());
      await page.reload();
      await waitUntil('the third build\'s worker given up', () =>
        [...versions].some(([id, status]) => !known.has(id) && status === 'redundant'));
      assert.deepEqual(await cachedFiles(page), { [secondName]: second });
      await page.reload();
      assert.ok((await pageSheet()).endsWith(`${marker}\n`), 'the second build\'s sheet');
    } finally {
      await player.close();
      rmSync(scratch, { recursive: true, force: true });
    }
  });

// A new build on the server while two pages of the old one are open. The first page
// finds it by itself when it shows again: the page says so, with a button; the
// button's page and the other open page reload into the new build, each with every
// file of one build (the page, its style sheet and its loading script each carry the
// build's mark), and it plays, offline too.
const buildOf = page => page.evaluate(() => [
  document.querySelector('meta[name=kavrel-build]')?.content ?? '1',
  getComputedStyle(document.documentElement).getPropertyValue('--kavrel-build').trim() || '1',
  String(window.kavrelBuild ?? 1)].join(' ')).catch(() => 'none');
const offered = page => page.evaluate(() => !document.getElementById('update').hidden).catch(() => false);

eachEngine('a new build: the open page offers it, its button loads it into every open page of the old build whole, ' +
  'and it plays offline after', { needs: ['tabs'] }, async engine => {
  const scratch = mkdtempSync(join(tmpdir(), 'kavrel-build-'));
  const folder = join(scratch, 'page');
  cpSync(pageFolder, folder, { recursive: true });
  const player = await openPlayer({ engine, folder });
  try {
    await visit(player);
    await player.reload(); // now the first build's worker runs the page
    await waitForPlayback(player);
    assert.ok(await player.page.evaluate(() => navigator.serviceWorker.controller !== null), 'no worker runs the page');
    const other = await player.openTab();
    await other.page.goto(player.pageUrl);
    await waitForPlayback(other);
    for (const page of [player.page, other.page])
      await page.evaluate(() => { window.kavrelOld = true; });
    assert.deepEqual([await buildOf(player.page), await buildOf(other.page)], ['1 1 1', '1 1 1']);
    assert.equal(await offered(player.page), false, 'a new version offered before there was one');

    // Each page looked for a new build as it loaded, and found none.
    const looked = page => page.evaluate(() => window.kavrelTest.updates);
    await waitUntil('the pages looked for a new build', async () => await looked(player.page) > 0 && await looked(other.page) > 0);

    // The second build: three of its files marked, and the build's last step run again.
    const edit = (name, from, to) => writeFileSync(join(folder, name), readFileSync(join(folder, name), 'utf8').replace(from, to));
    edit('index.html', '<meta charset="utf-8">', '<meta charset="utf-8">\n<meta name="kavrel-build" content="2">');
    appendFileSync(join(folder, 'kavrel.css'), ':root { --kavrel-build: 2; }\n');
    appendFileSync(join(folder, 'loading.js'), 'window.kavrelBuild = 2;\n');
    finishBuildIn(folder);

    // The first page shows again (the other tab was in front), and looks again. (The
    // browser may look for it on its own too, some time after a page loads.)
    assert.equal(await player.page.evaluate(() => document.visibilityState), 'hidden');
    const before = await looked(player.page);
    await player.page.bringToFront();
    await waitUntil('the page looking as it shows again', async () => await looked(player.page) > before);
    await waitUntil('the new version offered', () => offered(player.page), 30000).catch(async error => {
      const state = await player.page.evaluate(async () => {
        const worker = await navigator.serviceWorker.getRegistration();
        return `the page ${document.visibilityState}; its workers: installing ${worker.installing?.state}, ` +
          `waiting ${worker.waiting?.state}, active ${worker.active?.state}`;
      });
      throw new Error(`${error.message} (${state})`);
    });
    await waitUntil('the new version offered in the other page too', () => offered(other.page));
    // Until the button is pressed the new build waits, and both pages stay as they are.
    await sleep(1000);
    for (const page of [player.page, other.page])
      assert.deepEqual(await page.evaluate(async () => [window.kavrelOld,
        (await navigator.serviceWorker.getRegistration()).waiting?.state]), [true, 'installed'], 'before the button');
    assert.equal(await buildOf(player.page), '1 1 1', 'the first page, before the button');
    await player.page.click('#load-update');
    await waitUntil('the first page on the second build', async () => await buildOf(player.page) === '2 2 2', 30000);
    await waitForPlayback(player);
    await waitUntil('the other page reloaded', () => other.page.evaluate(() => !window.kavrelOld).catch(() => false), 30000);
    assert.equal(await buildOf(other.page), '2 2 2', 'the other page');
    await waitForPlayback(other);
    const second = workerList(folder);
    const sorted = files => JSON.stringify(Object.entries(files).sort());
    await waitUntil('the first build\'s cache dropped', async () =>
      Object.values(await cachedFiles(player.page)).map(sorted).join() === sorted(second), 20000);

    player.stopServer();
    await player.reload();
    await waitForPlayback(player);
    assert.equal(await buildOf(player.page), '2 2 2', 'offline');
  } finally {
    await player.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});

// Two copies of the page on one origin, as a site keeps a stable and a next one: each
// worker keeps its own copy's cache, so both play with the server gone.
eachEngine('two copies of the page on one origin both play offline', {}, async engine => {
  const scratch = mkdtempSync(join(tmpdir(), 'kavrel-copies-'));
  const copies = { stable: join(scratch, 'stable'), next: join(scratch, 'next') };
  cpSync(pageFolder, copies.stable, { recursive: true });
  cpSync(pageFolder, copies.next, { recursive: true });
  appendFileSync(join(copies.next, 'kavrel.css'), '/* the next build */\n');
  finishBuildIn(copies.next);
  const player = await openPlayer({ engine, folder: copies.stable });
  const servers = [];
  try {
    // One server for both folders, each under its name, as one origin.
    const handlers = {};
    for (const [name, folder] of Object.entries(copies)) {
      const server = await serve(folder);
      servers.push(server);
      [handlers[name]] = server.listeners('request');
    }
    player.server.removeAllListeners('request');
    player.server.on('request', (request, response) => {
      const [, name, rest] = /^\/([a-z]+)(\/.*)$/.exec(request.url) ?? [];
      if (!handlers[name])
        return response.writeHead(404).end();
      request.url = rest;
      handlers[name](request, response);
    });
    for (const name of Object.keys(copies)) {
      await player.page.goto(`${player.url}${name}/`);
      await player.page.waitForFunction(() => window.kavrelTest.draws.length > 0);
      await player.page.evaluate(() => navigator.serviceWorker.ready);
    }
    assert.equal(Object.keys(await cachedFiles(player.page)).length, 2, 'a cache for each copy');

    player.stopServer();
    for (const name of Object.keys(copies)) {
      await player.page.goto(`${player.url}${name}/?record`);
      await waitForPlayback(player);
    }
  } finally {
    servers.forEach(server => server.close());
    await player.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});

eachEngine('the page is installable, in the window\'s face colour, with icons of their full size', { needs: ['devtools'] },
  async engine => {
  const player = await openPlayer({ engine });
  try {
    await visit(player);
    const { installabilityErrors } = await player.session.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    const { data, errors } = await player.session.send('Page.getAppManifest');
    assert.deepEqual(errors, []);
    const manifest = JSON.parse(data);
    const geometry = readFileSync(join(sources, '..', 'geometry.h'), 'utf8');
    const face = '#' + geometry.match(/control_face\{(\d+), (\d+), (\d+)\}/).slice(1)
      .map(channel => Number(channel).toString(16).padStart(2, '0')).join('');
    assert.equal(manifest.theme_color, face);
    assert.equal(manifest.background_color, face);
    assert.equal(await player.page.$eval('meta[name=theme-color]', meta => meta.content), face);
    assert.equal(manifest.display, 'standalone');
    // Each icon's picture is as large as it says: PNG's header gives width and height.
    for (const icon of manifest.icons) {
      const png = readFileSync(join(pageFolder, icon.src));
      assert.equal(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`, icon.sizes, icon.src);
    }
    assert.deepEqual(manifest.icons.map(icon => `${icon.sizes} ${icon.purpose ?? 'any'}`).sort(),
      ['192x192 any', '512x512 any', '512x512 maskable']);
  } finally {
    await player.close();
  }
});

eachEngine('the page\'s files travel compressed', { needs: ['devtools'] }, async engine => {
  const player = await openPlayer({ engine });
  try {
    await player.session.send('Network.enable');
    await player.session.send('Network.setCacheDisabled', { cacheDisabled: true });
    const files = new Map();
    player.session.on('Network.responseReceived', ({ requestId, response }) =>
      files.set(requestId, { name: new URL(response.url).pathname.slice(1) || 'index.html',
        encoding: response.headers['content-encoding'] ?? response.headers['Content-Encoding'] }));
    player.session.on('Network.loadingFinished', ({ requestId, encodedDataLength }) =>
      files.has(requestId) && (files.get(requestId).wire = encodedDataLength));
    await player.goto();
    await player.page.waitForFunction(() => window.kavrelTest.draws.length > 0);
    await waitUntil('every file loaded', () => [...files.values()].every(file => file.wire !== undefined));
    let wire = 0, plain = 0;
    for (const { name, encoding, wire: bytes } of files.values()) {
      wire += bytes;
      plain += statSync(join(pageFolder, name)).size;
      console.log(`${name}: ${bytes} bytes on the wire, ${encoding ?? 'as it is'}`);
    }
    console.log(`the first visit up to the first frame: ${wire} bytes on the wire for ${plain} bytes of files`);
    const wasm = [...files.values()].find(file => file.name === 'kavrel.wasm');
    assert.match(wasm.encoding ?? '', /^(br|gzip)$/);
    assert.ok(wasm.wire < 0.85 * statSync(join(pageFolder, 'kavrel.wasm')).size, `kavrel.wasm: ${wasm.wire} bytes`);
  } finally {
    await player.close();
  }
});
