// How the page loads: frame 0 shows as a poster before the program has come, pixel for
// pixel what the program shows; the program replaces it, and only then do the manifest
// and the offline worker load. Whatever fails on the way ends the loading state with
// the failure note and a button that tries again.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe } from 'node:test';
import { difference, eachEngine, grab, openPlayer, pictures, shown, waitForPlayback, waitUntil } from './browser.mjs';

const pageFolder = process.env.KAVREL_WEB_PAGE;

// Puts `answer(request, response)` in front of the player's server for the file `name`;
// everything else is served as always. Gives back a function that takes it away.
function answerFor(player, name, answer) {
  const [serving] = player.server.listeners('request');
  const routed = (request, response) =>
    request.url === `/${name}` ? answer(request, response) : serving(request, response);
  player.server.removeListener('request', serving);
  player.server.on('request', routed);
  return () => {
    player.server.removeListener('request', routed);
    player.server.on('request', serving);
  };
}

const wasm = () => readFileSync(join(pageFolder, 'kavrel.wasm'));
const fileAs = (bytes, type) => (request, response) =>
  response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' })
    .end(bytes);
const missing = (request, response) => response.writeHead(404).end();
// Half the file, then, once the page's scripts have come, the server is gone: the
// browser sees the connection end short.
const goneHalfway = player => (request, response) => {
  const bytes = wasm();
  response.writeHead(200, { 'Content-Type': 'application/wasm', 'Content-Length': bytes.length });
  response.write(bytes.subarray(0, bytes.length >> 1));
  waitUntil('the program asking for its WebAssembly', () => player.page.evaluate(() =>
    performance.getEntriesByType('resource').filter(entry => /\/(loading|kavrel)\.js$/.test(entry.name)).length === 2))
    .finally(() => player.stopServer());
};

const noteShown = player => player.page.evaluate(() => ({
  loading: document.documentElement.classList.contains('loading'),
  failed: !document.getElementById('failed').hidden && document.getElementById('failure').textContent,
}));

// [what, the file, how it is answered (or null), what the page is given beforehand,
//  whether it still plays, the errors the page reports, and those Chromium adds of its
//  own (Firefox's console over WebDriver BiDi words them otherwise, or not at all)]
const failures = [
  ['kavrel.wasm as another type', 'kavrel.wasm', () => fileAs(wasm(), 'application/octet-stream'), null, true, [], []],
  ['the poster missing', 'frame00.jpg', () => missing, null, true, [], [/404/]],
  ['kavrel.wasm missing', 'kavrel.wasm', () => missing, null, false, [/kavrel\.wasm: 404/], []],
  ['kavrel.wasm no program', 'kavrel.wasm', () => fileAs(Buffer.from('not a program'), 'application/wasm'), null,
    false, [/the program did not load/], []],
  ['the server gone halfway through kavrel.wasm', 'kavrel.wasm', goneHalfway, null, false,
    [/request failed: .*kavrel\.wasm/, /the program did not load/], []],
  ['kavrel.js missing', 'kavrel.js', () => missing, null, false, [/kavrel\.js did not load/], [/404/]],
  ['kavrel.js as another type', 'kavrel.js', () => fileAs(Buffer.from('alert(1)'), 'text/plain'), null, false,
    [/kavrel\.js did not load/], [/MIME type/]],
  ['a browser without WebAssembly', null, null, () => { delete window.WebAssembly; }, false,
    [/cannot run it \(it has no WebAssembly\)/], []],
];

describe('a failure to load ends the loading state with the failure note', () => {
  for (const [what, name, answer, before, plays, ownReports, chromiumReports] of failures) {
    // The row reads what the page reported in its console.
    eachEngine(what, { needs: ['consoleLog'] }, async engine => {
      const player = await openPlayer({ engine });
      const requests = [];
      player.server.on('request', request => requests.push(request.url));
      let failure;
      try {
        const restore = name ? answerFor(player, name, answer(player)) : () => {};
        if (before)
          await player.page.evaluateOnNewDocument(before);
        await player.goto(false);
        if (plays) {
          await waitForPlayback(player);
          assert.deepEqual(await noteShown(player), { loading: false, failed: false });
          return;
        }
        const note = await waitUntil('the failure note', async () => {
          const state = await noteShown(player).catch(() => ({}));
          return state.failed && state;
        });
        assert.equal(note.loading, false, 'still loading');
        assert.match(note.failed, /^Kavrel could not start: /);
        // Its button has the focus, as the end note's has.
        assert.equal(await player.page.evaluate(() => document.activeElement?.id), 'retry');
        // A browser that cannot run the program never loads it.
        if (before)
          assert.ok(!requests.some(url => url.startsWith('/kavrel.js') || url.startsWith('/kavrel.wasm')),
            `requested: ${requests.join(' ')}`);
        // Where the fault is gone, trying again plays it. A browser without WebAssembly
        // has nothing to try again with, and a server that is gone nothing to give.
        restore();
        if (before || !player.server.listening)
          return;
        await Promise.all([player.page.waitForNavigation(), player.page.click('#retry')]);
        await waitForPlayback(player);
      } catch (error) {
        failure = error;
      } finally {
        const errors = await player.close().then(() => '', error => error.message);
        if (failure)
          throw new Error(`${failure.message}\n${errors}`);
        const lines = errors.split('\n').slice(1);
        const reported = [...ownReports, ...(engine === 'chromium' ? chromiumReports : [])];
        for (const pattern of reported)
          assert.ok(lines.some(line => pattern.test(line)), `nothing reported matched ${pattern}:\n${errors}`);
        if (!reported.length)
          assert.equal(errors, '');
        // Without WebAssembly the page reports its own note alone: no uncaught error.
        if (before)
          assert.deepEqual(lines.filter(line => !ownReports.some(pattern => pattern.test(line))), [], errors);
      }
    });
  }
});

// Frame 0 on the canvas while the program is held back, as the program shows it: the
// same pixels as libjpeg-turbo's (and so the program's) at the drawing area's corner.
// The manifest and the offline worker wait for the program, which takes over.
eachEngine('frame 0 shows before the program comes, pixel for pixel; the manifest and worker wait for the program',
  { needs: ['interception'] }, async engine => {
    const player = await openPlayer({ engine });
    try {
      await player.page.setRequestInterception(true);
      let held;
      player.page.on('request', request => {
        if (request.url().endsWith('/kavrel.wasm'))
          held = request;
        else
          request.continue();
      });
      await player.goto(false);
      await waitUntil('the program asked for', () => held !== undefined);
      await player.page.waitForFunction(() => window.kavrelTest.draws.length > 0);
      const corner = await player.page.$eval('#Picture1', canvas => {
        const box = canvas.getBoundingClientRect();
        return [box.left, box.top];
      });
      const image = await grab(player, corner[0] + shown.left, corner[1] + shown.top, shown.width, shown.height);
      assert.equal(difference(image, 0), 0, 'the poster is not frame 0 as decoded');
      assert.deepEqual(await pictures(player), [], 'the program showed a picture while it was held back');
      const early = await player.page.evaluate(() => ({
        loading: document.documentElement.classList.contains('loading'),
        manifest: document.querySelector('link[rel=manifest]') !== null,
        worker: window.kavrelTest.registered !== undefined,
      }));
      assert.deepEqual(early, { loading: true, manifest: false, worker: false });

      await held.continue();
      await waitForPlayback(player);
      await player.page.waitForFunction(() => window.kavrelTest.registered !== undefined);
    } finally {
      await player.close();
    }
  });
