// The page in the three engines a Linux machine runs: headless Chromium (puppeteer-core
// over its DevTools protocol), Firefox ESR (puppeteer-core over WebDriver BiDi) and
// WebKitGTK (MiniBrowser under WebKitWebDriver, classic WebDriver, on an Xvfb display of
// its own), served with the strict policy and judged by their pixels. Each test opens
// its own browser on a fresh profile and closes it, with the server, whatever happens;
// every policy violation and console error fails the test. The browser of a file's next
// row is started while a row runs, so that a row does not wait for its browser to start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { address, serve } from '../../scripts/serve-web.mjs';
import { endGroups, openWebKit, startWebKit } from './webkit.mjs';

// The driver comes from the build folder, where the tests' package files were installed.
const require = createRequire(resolve(process.env.KAVREL_WEB_DRIVER, 'package.json'));
const puppeteer = require('puppeteer-core');
const { PNG } = require('pngjs');

export const caption = 'Dravelin KavrelVersion,Daz  Use: SpaceBar + - / * mouse , .  ESC to Quit';
// The part of a frame the canvas shows: columns 0-507 and rows 0-381, drawn at (2, 2).
export const shown = { left: 2, top: 2, width: 508, height: 382 };

export const chromiumFlags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The browser's processes are marked as every process the C++ tests start is, so
// e2e.nothing_left finds any of them still there, and get no session bus: with no
// address a D-Bus client would autolaunch a daemon that outlives the browser.
export const environment = {
  ...process.env,
  KAVREL_TEST_RUN: `${process.env.KAVREL_TEST_TAG} ${process.pid}`,
  DBUS_SESSION_BUS_ADDRESS: 'unix:path=/dev/null/no-session-bus',
};

export const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// What each engine cannot be driven to do, and why; a row that needs one of these is
// skipped there with the reason. Classic WebDriver has no console, network or
// emulation commands: WebKit's ratio is GDK_SCALE's, fixed for the browser's life.
const devtoolsOnly = 'only Chromium\'s DevTools protocol gives it';
export const engines = {
  chromium: { lacks: {} },
  firefox: {
    lacks: {
      devtools: devtoolsOnly, accessibilityTree: 'puppeteer reads the accessibility tree only over DevTools',
      offlineSwitch: 'puppeteer has no offline switch over WebDriver BiDi',
      touch: 'headless, it refuses the touches WebDriver BiDi sends (NS_ERROR_ILLEGAL_VALUE)',
      focusStyle: 'headless, its window never has the system\'s focus: no element matches :focus',
      keysToFocusedButton: 'headless, its window never has the system\'s focus: Enter presses no focused button',
    },
  },
  webkit: {
    lacks: {
      devtools: devtoolsOnly, accessibilityTree: 'classic WebDriver reads no accessibility tree',
      interception: 'classic WebDriver cannot hold a request', offlineSwitch: 'classic WebDriver has no offline switch',
      tabs: 'the tests drive MiniBrowser\'s one window over classic WebDriver',
      consoleLog: 'classic WebDriver reads no console, and MiniBrowser writes none under the driver',
      fractionalRatio: 'GDK_SCALE gives whole ratios only',
      narrowViewport: 'MiniBrowser\'s window is never narrower than 334 CSS px',
      ratioChange: 'GDK_SCALE is fixed for the browser\'s life',
      touch: 'its WebDriver sends touch actions as mouse events',
      focusStyle: 'with no window manager its window never has the system\'s focus: no element matches :focus',
    },
  },
};

// The engines these tests run in: all three, or those KAVREL_WEB_ENGINES names.
export const engineNames = (process.env.KAVREL_WEB_ENGINES || Object.keys(engines).join(' ')).split(/[\s,]+/)
  .filter(Boolean);

// What a player's options need of the engine.
function needsOf({ width = 800, ratio = 1, then, reducedMotion } = {}) {
  return [...(Number.isInteger(ratio) ? [] : ['fractionalRatio']), ...(then ? ['ratioChange'] : []),
    ...(width < 334 ? ['narrowViewport'] : []),
    ...(reducedMotion ? ['reducedMotion'] : [])];
}

// Defines the row `name` once for each engine; `needs` lists what it needs beyond what
// its player's options do. Where the engine lacks one, the row is skipped and says why.
export function eachEngine(name, { needs = [], options = {} } = {}, body) {
  for (const engine of engineNames) {
    const lacking = [...needs, ...needsOf(options)].map(need => engines[engine].lacks[need]).find(Boolean);
    if (lacking) {
      test(`${engine}: ${name}`, { skip: `not in ${engine}: ${lacking}` }, () => body(engine));
      continue;
    }
    const row = rows.push({ engine, options }) - 1;
    test(`${engine}: ${name}`, () => {
      currentRow = row;
      return body(engine);
    });
  }
}

// The browsers of the rows to come, started ahead. The rows that will run, in the order
// they run (node:test runs a file's tests one after another, in the order they are
// defined), each with the engine and the options it opens its player with (a row that
// calls openPlayer itself opens one with the defaults); the one that runs now.
const rows = [];
let currentRow = -1;

// What a browser's start depends on, beside the engine: Firefox takes reduced motion
// as a setting of its profile, WebKit the ratio (GDK_SCALE) and reduced motion (GTK's
// setting) from its environment. Everything else is set once it runs.
const startKey = (engine, { ratio = 1, reducedMotion = false } = {}) =>
  engine === 'chromium' ? engine : engine === 'firefox' ? `${engine} ${reducedMotion}` :
    `${engine} ${ratio} ${reducedMotion}`;

// Starts a browser in `engine` on a fresh profile in a scratch folder of its own, as a
// row would start it itself: { scratch, started }, `started` resolving to the browser.
function startBrowser(engine, { ratio = 1, reducedMotion = false } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'kavrel-web-'));
  const started = engine === 'webkit' ? startWebKit({ ratio, reducedMotion, scratch, environment }) :
    launchPuppeteer(engine, { scratch, reducedMotion }).then(browser => ({ browser, end: () => endGroups([browser.process()]) }));
  return { scratch, started };
}

// At most one browser started ahead for each start key, none of them used yet.
const spares = new Map();

// A browser for a row: the one started ahead for it, or one started now.
function takeBrowser(engine, options) {
  const key = startKey(engine, options);
  const spare = spares.get(key);
  spares.delete(key);
  return spare ?? startBrowser(engine, options);
}

// Starts the browser of the row after the one that runs now, unless one is waiting for
// it. A row that opens a second player starts none: the first one did.
// A start that fails fails the row that takes it, as its own start would have.
let startedFor = -1;
function startNextBrowser() {
  const next = rows[currentRow + 1];
  if (currentRow < 0 || !next || startedFor === currentRow)
    return;
  startedFor = currentRow;
  const key = startKey(next.engine, next.options);
  if (spares.has(key))
    return;
  const spare = startBrowser(next.engine, next.options);
  spare.started.catch(() => {});
  spares.set(key, spare);
}

// Once the file's rows are done, the browsers started ahead that no row took end, and
// their scratch folders go.
after(async () => {
  const left = [...spares.values()];
  spares.clear();
  await Promise.all(left.map(async ({ scratch, started }) => {
    const browser = await started.catch(() => undefined);
    await browser?.end();
    rmSync(scratch, { recursive: true, force: true });
  }));
});

// A row run on a freshly opened player in each engine: eachEngine with withPlayer.
export function playerTest(name, { needs, waitForLoad = true, ...options } = {}, body) {
  eachEngine(name, { needs, options }, engine => withPlayer(body, { engine, waitForLoad, ...options }));
}

// Records in the page, before any of its own scripts run: policy violations, the time
// of each frame drawn on the canvas (for the pace, never for which frame shows), the
// page's wake-ups, the time the page registered its offline worker and how often it
// looked for a new build. Where the engine runs no script first (WebKit) it starts
// once the page has loaded.
export function recorder() {
  if (window.kavrelTest)
    return;
  window.kavrelTest = { violations: [], draws: [] };
  document.addEventListener('securitypolicyviolation', e =>
    window.kavrelTest.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const register = navigator.serviceWorker?.register;
  if (register)
    navigator.serviceWorker.register = function (...args) {
      window.kavrelTest.registered ??= performance.now();
      return register.apply(this, args);
    };
  // The page's own looks for a new build.
  window.kavrelTest.updates = 0;
  const update = window.ServiceWorkerRegistration?.prototype.update;
  if (update)
    ServiceWorkerRegistration.prototype.update = function (...args) {
      window.kavrelTest.updates++;
      return update.apply(this, args);
    };
  // The page's wake-ups: each timer it sets, and each turn through a message channel
  // (the cheap way back to the browser's event loop for the last fraction of a wait).
  Object.assign(window.kavrelTest, { timers: 0, turns: 0 });
  const setTimer = window.setTimeout;
  window.setTimeout = function (...args) {
    window.kavrelTest.timers++;
    return setTimer.apply(this, args);
  };
  const postMessage = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (...args) {
    window.kavrelTest.turns++;
    return postMessage.apply(this, args);
  };
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    window.kavrelTest.draws.push(performance.now());
    return drawImage.apply(this, args);
  };
  // The record of pictures as the page writes it on its console, kept in the page: the
  // console's events of a page just swapped in can reach the test late or never (its
  // clock line lost, its record could not be told from the page's before).
  const lines = window.kavrelTest.record = [];
  const log = console.log;
  console.log = function (...args) {
    const text = args.join(' ');
    if (text.startsWith('kavrel-record '))
      lines.push(text);
    return log.apply(this, args);
  };
}

// In an engine whose console the test cannot read, the recorder starts once the page
// has loaded and also catches, from then on, the errors the page logs or throws and
// the resources that fail to load.
function pageErrors() {
  if (window.kavrelTest.errors)
    return;
  const errors = window.kavrelTest.errors = [];
  const error = console.error;
  console.error = function (...args) {
    errors.push(`console: ${args.join(' ')}`);
    return error.apply(this, args);
  };
  addEventListener('error', e => errors.push(e.target instanceof Element ?
    `request failed: ${e.target.src ?? e.target.href}` : `page: ${e.message}`), true);
  addEventListener('unhandledrejection', e => errors.push(`page: ${e.reason}`));
}
const lateRecorder = `() => { (${recorder})(); (${pageErrors})(); }`;

// Opens a puppeteer browser: Chromium over its DevTools protocol, Firefox over BiDi.
async function launchPuppeteer(engine, { scratch, reducedMotion }) {
  if (engine === 'chromium')
    return puppeteer.launch({
      executablePath: process.env.KAVREL_CHROMIUM || '/usr/bin/chromium',
      headless: true, args: chromiumFlags, userDataDir: join(scratch, 'profile'), pipe: true, env: environment,
    });
  return puppeteer.launch({
    browser: 'firefox', executablePath: process.env.KAVREL_FIREFOX || '/usr/bin/firefox-esr',
    headless: true, userDataDir: join(scratch, 'profile'), env: { ...environment, HOME: scratch },
    extraPrefsFirefox: {
      ...(reducedMotion ? { 'ui.prefersReducedMotion': 1 } : {}),
      // Nothing of its own on the network: no updates, reports or experiments.
      'app.update.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false,
    },
  });
}

// What a puppeteer page reports: errors, and the lines of its record of pictures.
function watchPage(page, { errors, recordLines }) {
  page.on('console', message => {
    const text = message.text();
    if (message.type() === 'error')
      errors.push(`console: ${text}`);
    else if (text.startsWith('kavrel-record '))
      recordLines.push(text);
  });
  page.on('pageerror', error => errors.push(`page: ${error.message}`));
  page.on('requestfailed', request => errors.push(`request failed: ${request.url()}`));
}

// The player in Chromium or Firefox: puppeteer's page, and in Chromium a DevTools
// session for what only it gives.
async function openPuppeteer(engine, browser, { width, height, ratio, touch, mobile, reducedMotion, record, errors,
  recordLines }) {
  const child = browser.process();
  try {
    const page = (await browser.pages())[0] ?? await browser.newPage();
    watchPage(page, { errors, recordLines });
    if (record)
      await page.evaluateOnNewDocument(recorder);
    let session, setRatio;
    if (engine === 'chromium') {
      await page.setViewport({ width, height, hasTouch: touch, isMobile: mobile });
      if (reducedMotion)
        await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
      session = await page.createCDPSession();
      // The ratio through the protocol itself: the page sees it as a screen's.
      setRatio = (ratio, newWidth = width) => session.send('Emulation.setDeviceMetricsOverride',
        { width: newWidth, height, deviceScaleFactor: ratio, mobile });
      await setRatio(ratio);
    } else {
      setRatio = (ratio, newWidth = width) => page.setViewport({ width: newWidth, height, deviceScaleFactor: ratio });
      await setRatio(ratio);
    }
    return {
      page, session, browser, setRatio, root: child.pid,
      goto: url => page.goto(url),
      // The browser and all it started end with its process group at once: its profile
      // goes with the scratch folder, so it has nothing to keep, and a browser asked to
      // close waits a second or two to shut down in order.
      end: () => endGroups([child]),
    };
  } catch (error) {
    await endGroups([child]);
    throw error;
  }
}

// Opens the page in `engine` at a viewport of `width` x `height` CSS pixels and `ratio`
// device pixels to the CSS pixel, optionally a touch screen, a phone's (mobile) and a
// system that asks for less motion. The result's close() ends the browser and the
// server and removes the profile; call it in a finally. It throws when the page logged
// an error or broke its policy. `folder` is the page's folder to serve, the build's by
// default; `query` follows the page's address (by default asking for its record).
export async function openPlayer({ engine = 'chromium', width = 800, height = 600, ratio = 1, touch = false,
  mobile = false, reducedMotion = false, record = true, query = '?record', folder = process.env.KAVREL_WEB_PAGE } = {}) {
  const { scratch, started } = takeBrowser(engine, { ratio, reducedMotion });
  // The next row's browser starts while this row runs.
  startNextBrowser();
  const errors = [], recordLines = [];
  let server, opened;
  try {
    const browser = await started;
    try {
      server = await serve(folder);
      const options = { width, height, ratio, touch, mobile, reducedMotion, record, errors, recordLines };
      opened = engine === 'webkit' ? await openWebKit(browser, { ...options, recorder: lateRecorder }) :
        await openPuppeteer(engine, browser.browser, options);
    } catch (error) {
      await browser.end();
      throw error;
    }
  } catch (error) {
    server?.close();
    rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
  const { page } = opened;

  let serving = true;
  const player = {
    engine, page, session: opened.session, browser: opened.browser, server, url: address(server), root: opened.root,
    ratio, lacks: engines[engine].lacks,
    // The record's lines as the console gave them so far, every page's in turn (none in
    // WebKit), for a look at what the page writes there; record() reads the page's own.
    recordLines,
    // The page's address as the test opens it: by default with the query that asks for
    // its record of pictures.
    pageUrl: `${address(server)}${query}`,
    // Another pixel ratio, and width, as when the window moves to another screen.
    setRatio: opened.setRatio,
    // The server goes, as a site that is down: open connections and all.
    stopServer() {
      if (serving) {
        server.close();
        server.closeAllConnections();
        serving = false;
      }
    },
    // Loads the page; with `wait` false, returns at once and lets it load meanwhile.
    async goto(wait = true) {
      const loading = opened.goto(player.pageUrl);
      if (wait || opened.waitsForLoad)
        await loading;
      else
        loading.catch(error => errors.push(`navigation: ${error.message}`));
    },
    // Loads the page again, as the browser's reload does.
    reload: () => opened.reload ? opened.reload() : page.reload(),
    // Another tab of the same browser, watched as the first is (Chromium and Firefox):
    // a player of its own for the helpers here, its errors failing the test as well.
    async openTab() {
      const tab = await opened.browser.newPage();
      const view = { ...player, page: tab, recordLines: [] };
      watchPage(tab, { errors, recordLines: view.recordLines });
      if (record)
        await tab.evaluateOnNewDocument(recorder);
      return view;
    },
    // Fails on what the page reported; then closes everything.
    async close() {
      let violations = [];
      try {
        const reported = await Promise.race([page.evaluate(() => window.kavrelTest), sleep(5000)]);
        violations = reported?.violations ?? [];
        errors.push(...reported?.errors ?? []);
      } catch { /* a page that is gone has nothing more to say */ }
      try {
        await opened.end();
      } finally {
        player.stopServer();
        rmSync(scratch, { recursive: true, force: true });
      }
      const problems = [...errors, ...violations.map(v => `policy violation: ${v}`)];
      if (problems.length)
        throw new Error(`the page reported:\n${problems.join('\n')}`);
    },
  };
  return player;
}

// Opens the page, runs `body` on the loaded player and closes it, however `body` ends;
// with `waitForLoad` false, runs it while the page loads.
export async function withPlayer(body, { waitForLoad = true, ...options } = {}) {
  const player = await openPlayer(options);
  try {
    await player.goto(waitForLoad);
    await body(player);
  } finally {
    await player.close();
  }
}

// A picture of the viewport's area (x, y, width, height), in CSS pixels, at the
// device's pixels, as 0xRRGGBB values.
export async function grab(player, x, y, width, height) {
  let png;
  if (player.engine === 'chromium') {
    const { data } = await player.session.send('Page.captureScreenshot',
      { format: 'png', clip: { x, y, width, height, scale: 1 }, optimizeForSpeed: true });
    png = PNG.sync.read(Buffer.from(data, 'base64'));
  } else if (player.engine === 'firefox') {
    png = PNG.sync.read(Buffer.from(await player.page.screenshot({ clip: { x, y, width, height } })));
  } else {
    // Classic WebDriver takes the whole viewport: the area is cut out of it.
    const whole = PNG.sync.read(await player.page.screenshot());
    const r = player.ratio;
    png = new PNG({ width: Math.round(width * r), height: Math.round(height * r) });
    PNG.bitblt(whole, png, Math.round(x * r), Math.round(y * r), Math.min(png.width, whole.width - x * r),
      Math.min(png.height, whole.height - y * r), 0, 0);
  }
  const pixels = new Uint32Array(png.width * png.height);
  for (let i = 0; i < pixels.length; i++)
    pixels[i] = png.data[4 * i] << 16 | png.data[4 * i + 1] << 8 | png.data[4 * i + 2];
  return { width: png.width, height: png.height, at: (px, py) => pixels[py * png.width + px] };
}

// The 24 frames as libjpeg-turbo decodes them (djpeg, accurate integer DCT, fancy
// upsampling: as the desktop player decodes them), 0xRRGGBB, 512 x 384 each.
let frames;
export function referenceFrames() {
  if (frames)
    return frames;
  frames = [];
  for (let i = 0; i < 24; i++) {
    const file = join(process.env.KAVREL_FRAME_DIR, `frame${String(i).padStart(2, '0')}.jpg`);
    const ppm = execFileSync('djpeg', ['-dct', 'int', '-ppm', file], { maxBuffer: 1 << 22 });
    // "P6\n512 384\n255\n" and then the RGB bytes.
    const body = ppm.subarray(ppm.length - 512 * 384 * 3);
    const pixels = new Uint32Array(512 * 384);
    for (let p = 0; p < pixels.length; p++)
      pixels[p] = body[3 * p] << 16 | body[3 * p + 1] << 8 | body[3 * p + 2];
    frames.push(pixels);
  }
  return frames;
}

// The mean difference per colour channel between a grab of the shown part and frame
// `frame`, over every `stride`th pixel both ways.
export function difference(image, frame, stride = 1) {
  const reference = referenceFrames()[frame];
  let sum = 0, count = 0;
  for (let y = 0; y < shown.height; y += stride)
    for (let x = 0; x < shown.width; x += stride, count += 3) {
      const a = image.at(x, y), b = reference[y * 512 + x];
      sum += Math.abs((a >> 16 & 255) - (b >> 16 & 255)) + Math.abs((a >> 8 & 255) - (b >> 8 & 255)) +
        Math.abs((a & 255) - (b & 255));
    }
  return sum / count;
}

// A frame counts as shown when its mean difference stays under this bound. Chromium's
// decoder gave exactly libjpeg-turbo's pixels for all 24 frames (difference 0; the next
// nearest frame is 18 to 23 off); the bound leaves room for a decoder that rounds the
// colour conversion or the upsampling otherwise, by a level in every other channel.
export const sameFrameBound = 0.5;

// The page's record of pictures (main_window.cpp), opened with ?record: a console line
// `kavrel-record FRAME MODEL REAL` for each picture, after a first line `kavrel-record
// clock COUNTER WALL`, in nanoseconds on the page's clock. Here in milliseconds on
// that clock, performance.now() in the page: a look at the canvas is timed there too.
// The clock line gives the clock's start (WALL less COUNTER), the page's
// performance.timeOrigin, which tells the open page's record from an earlier page's.
const recordPattern = /^kavrel-record (\d+) (-?\d+) (-?\d+)$/;
const clockPattern = /^kavrel-record clock (\d+) (\d+)$/;

// What a read of a page that a navigation took away gives: nothing to read yet.
function gone(error) {
  if (/context was destroyed|Cannot find context|no such frame|was not found|discarded/i.test(error.message))
    return undefined;
  throw error;
}

// The open page's pictures, each { frame, model, real }, and whether the record is
// whole from the page's start (in WebKit it starts once the page has loaded).
export async function record(player, origin) {
  // In WebKit a page loaded by the page itself (its reload) has no recorder yet.
  const kept = await player.page.evaluate(player.engine === 'webkit' ?
    `() => { (${lateRecorder})(); return [performance.timeOrigin, window.kavrelTest.record]; }` :
    () => [performance.timeOrigin, window.kavrelTest?.record ?? []]).catch(gone);
  if (kept === undefined || (origin !== undefined && Math.abs(kept[0] - origin) >= 0.01))
    return { pictures: [], complete: false }; // between two pages, or another page than the one asked of
  const lines = kept[1];
  const complete = clockPattern.test(lines[0] ?? '');
  const pictures = [];
  for (const line of lines) {
    if (clockPattern.test(line)) {
      if (pictures.length)
        break; // the next page's
      continue;
    }
    const fields = recordPattern.exec(line);
    if (!fields || Number(fields[1]) > 23)
      throw new Error(`a line of the record of pictures is not FRAME MODEL REAL: "${line}"`);
    pictures.push({ frame: Number(fields[1]), model: Number(fields[2]) / 1e6, real: Number(fields[3]) / 1e6 });
  }
  return { pictures, complete };
}

export const pictures = async player => (await record(player)).pictures;

// The time now on the page's clock: a mark to judge what came after.
export const pageNow = player => player.page.evaluate(() => performance.now());

// The pictures that may be on the canvas at some moment from `from` to `to`: the last
// one drawn by `from`, each drawn between, and the first drawn after `to`. Frames.
export function onScreenBetween(shown, from, to) {
  let i = 0;
  while (i < shown.length && shown[i].real <= from)
    i++;
  const frames = i > 0 ? [shown[i - 1].frame] : [];
  for (; i < shown.length && shown[i].real <= to; i++)
    frames.push(shown[i].frame);
  if (i < shown.length)
    frames.push(shown[i].frame);
  return frames;
}

// Fails unless the record had `frame` on the canvas at some moment from `from` to `to`
// (page clock). The page may have drawn a picture whose line is still on its way: once
// the record holds a picture drawn after `to`, it names all a look could have seen.
export async function expectOnScreen(player, frame, from, to, origin, what = 'the canvas') {
  const end = Date.now() + 3000;
  for (;;) {
    const { pictures: shown } = await record(player, origin);
    const there = onScreenBetween(shown, from, to);
    if (frame >= 0 && there.includes(frame))
      return;
    if (shown.at(-1)?.real > to || Date.now() > end)
      throw new Error(`${what} showed ${frame >= 0 ? `frame ${frame}` : 'no frame'} while its record had on screen only: ${there.join(' ')} ` +
        `(${(to - from).toFixed(1)} ms from ${from.toFixed(1)}; the record's last pictures: ` +
        `${shown.slice(-6).map(p => `${p.frame}@${p.real.toFixed(1)}`).join(' ')})`);
    await sleep(10);
  }
}

// Waits until the record says a picture is on the canvas.
export const waitForPicture = player =>
  waitUntil('the record\'s first picture', async () => (await pictures(player)).length > 0, 20000);

// Every 8th pixel both ways of the shown part, read from the canvas itself: a
// screenshot takes about 200 ms here, far longer than a frame shows, while a read of
// the canvas takes a few. The canvas is copied into a canvas of the test's own, so the
// page's drawing is left as it is; at scale s, one pixel of each s x s block. Timed on
// the page's clock: the page draws nothing while the read runs.
const sampleStride = 8;
async function sampleCanvas(player) {
  const sample = await player.page.evaluate((left, top, width, height, stride) => {
    const canvas = document.getElementById('Picture1');
    if (!canvas)
      return null; // not loaded yet
    const from = performance.now();
    const s = canvas.width / 512;
    const copy = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    copy.imageSmoothingEnabled = false;
    copy.drawImage(canvas, left * s, top * s, width * s, height * s, 0, 0, width, height);
    const { data } = copy.getImageData(0, 0, width, height);
    const to = performance.now();
    let text = '';
    for (let y = 0; y < height; y += stride)
      for (let x = 0; x < width; x += stride) {
        const at = 4 * (y * width + x);
        text += String.fromCharCode(data[at], data[at + 1], data[at + 2]);
      }
    return { bytes: btoa(text), from, to, origin: performance.timeOrigin,
      ended: !document.getElementById('ended').hidden };
  }, shown.left, shown.top, shown.width, shown.height, sampleStride).catch(gone);
  return sample ? { ...sample, bytes: Buffer.from(sample.bytes, 'base64') } : null;
}

// The same samples of each reference frame, RGB bytes.
let referenceSamples;
function sampledFrames() {
  referenceSamples ??= referenceFrames().map(pixels => {
    const rgb = [];
    for (let y = 0; y < shown.height; y += sampleStride)
      for (let x = 0; x < shown.width; x += sampleStride) {
        const p = pixels[y * 512 + x];
        rgb.push(p >> 16 & 255, p >> 8 & 255, p & 255);
      }
    return Uint8Array.from(rgb);
  });
  return referenceSamples;
}

function frameOfSample(sample) {
  let best = -1, bestDifference = Infinity;
  sampledFrames().forEach((reference, frame) => {
    let sum = 0;
    for (let i = 0; i < reference.length; i++)
      sum += Math.abs(sample[i] - reference[i]);
    if (sum / reference.length < bestDifference)
      [best, bestDifference] = [frame, sum / reference.length];
  });
  return bestDifference < sameFrameBound ? best : -1;
}

// Which frame the canvas shows, or -1 when none is near enough, with no regard to
// the record: what shows before the program, or without a record.
export async function shownFrame(player) {
  const sample = await sampleCanvas(player);
  return sample ? frameOfSample(sample.bytes) : -1;
}

// A look at the canvas, once the record says a picture is there: the frame it shows,
// which must be one the record had on the canvas while the look was taken; -1 where
// there is no page to look at yet, or the run has ended and the canvas is empty.
export async function look(player) {
  await waitForPicture(player);
  const sample = await sampleCanvas(player);
  if (!sample || sample.ended)
    return -1;
  const frame = frameOfSample(sample.bytes);
  await expectOnScreen(player, frame, sample.from, sample.to, sample.origin);
  return frame;
}

// The signed step from one frame to another around the cycle, -11 to 12.
export const frameStep = (from, to) => (to - from + 24 + 11) % 24 - 11;
export const wrap = frame => (frame + 48) % 24;
export const stepsOf = shown => shown.slice(1).map((picture, i) => frameStep(shown[i].frame, picture.frame));
export const framesOf = shown => shown.map(picture => picture.frame).join(' ');

// The pictures drawn after `mark` (page clock), looking at the canvas meanwhile,
// once `done` says they are enough; its `what` names them in the error.
export async function waitForPictures(player, mark, what, done, timeout = 15000) {
  let after = [];
  try {
    return await waitUntil(what, async () => {
      await look(player);
      after = (await pictures(player)).filter(picture => picture.real > mark);
      return done(after) && after;
    }, timeout);
  } catch (error) {
    throw new Error(`${error.message}; the record after the mark: ${framesOf(after)}`);
  }
}

// `count` pictures from the page's start, or in WebKit from the record's.
export async function watch(player, count) {
  return (await waitForPictures(player, -Infinity, `${count} pictures`, after => after.length >= count, 30000))
    .slice(0, count);
}

export async function waitUntil(what, condition, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value !== undefined && value !== false)
      return value;
    if (Date.now() > end)
      throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Playback has begun once the record holds a picture after frame 0, and a look shows
// what it says.
export async function waitForPlayback(player) {
  await waitUntil('playback', async () => (await pictures(player)).length >= 2, 20000);
  if (await look(player) < 0)
    throw new Error('the canvas shows no frame while the record says it plays');
}

// What the page does between pictures: its turns through a message channel
// (recorder()), and the pictures recorded. (Timers are no sign: WebKit's driver sets
// its own in the page for each script it runs.)
const activity = async player => [await player.page.evaluate(() => window.kavrelTest.turns),
  (await pictures(player)).length];

// The frame the player stands on: the record's last picture, once the page has taken
// no turn and drawn no picture for `quiet` ms. A page that runs takes a turn every
// pass (its pump's), however slowly its machine lets it; one that stands waits for
// input with none. A look must show that frame.
export async function waitUntilStill(player, quiet = 400) {
  return waitUntil('a still frame', async () => {
    await look(player);
    const before = await activity(player);
    await sleep(quiet);
    const after = await activity(player);
    if (after.some((count, i) => count !== before[i]))
      return undefined;
    const last = (await pictures(player)).at(-1).frame;
    const frame = await look(player);
    if (frame !== last)
      throw new Error(`the record stands on frame ${last}, the canvas shows ${frame}`);
    return last;
  }, 15000);
}

// The one picture a step gives after `act`, with the player still after it: its frame.
export async function stepBy(player, act, expected, what) {
  const mark = await pageNow(player);
  await act();
  await waitForPictures(player, mark, `a picture after ${what}`, after => after.length > 0);
  const frame = await waitUntilStill(player);
  const after = (await pictures(player)).filter(picture => picture.real > mark);
  assert.deepEqual(after.map(picture => picture.frame), [expected], `${what}: pictures ${framesOf(after)}`);
  return frame;
}

// Expects the frames to run in `direction` (+1 or -1), judged on the record from the
// last picture before `mark` (page clock; by default now): after the steps the player
// was taking when it was given, with a run key, the first step is two frames its way
// and each after it one; otherwise the run is five steps of one frame its way in a
// row. `exact` false takes any step its way, as at paces faster than the display.
export async function expectRunning(player, direction, { mark, runKey = false, exact = true } = {}) {
  mark ??= await pageNow(player);
  const checked = 5;
  const before = (await pictures(player)).filter(picture => picture.real <= mark);
  if (runKey && before.length < 2)
    throw new Error('the player was not running before the key');
  const old = runKey ? frameStep(before.at(-2).frame, before.at(-1).frame) : 0;
  const along = step => exact ? step === direction : Math.sign(step) === direction;
  let fault = '', seen = [];
  try {
    await waitForPictures(player, mark, `a run ${direction > 0 ? 'forward' : 'backward'}`, after => {
      seen = [...before.slice(-1), ...after];
      const steps = stepsOf(seen);
      let first = 0;
      if (!runKey) {
        first = steps.length;
        while (first > 0 && along(steps[first - 1]))
          first--;
        return steps.length - first >= checked;
      }
      while (first < steps.length && steps[first] === old)
        first++;
      if (first === steps.length)
        return false;
      if (steps[first] !== 2 * direction)
        fault = 'the first step of the run is not two frames';
      for (let i = first + 1; i < steps.length && !fault; i++)
        if (!along(steps[i]))
          fault = 'a step of the run is not one frame its way';
      return fault !== '' || steps.length - first - 1 >= checked;
    });
  } catch (error) {
    fault ||= error.message;
  }
  if (fault)
    throw new Error(`expected a run ${direction > 0 ? 'forward' : 'backward'}: ${fault}; from the last picture ` +
      `before the input: ${framesOf(seen)}`);
}

// Keys as a keyboard sends them: the key's name, its place, and the text it types.
// Chromium takes them as they are; the WebDriver engines by the key's name, the keypad's
// by its code, and make the rest up as their keyboard would.
export async function press(player, { key, code = key, text, location = 0 }) {
  if (player.engine !== 'chromium') {
    await player.page.keyboard.press(location === 3 ? code : key);
    return;
  }
  const base = { key, code, location };
  await player.session.send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', ...base,
    ...(text ? { text, unmodifiedText: text } : {}) });
  await player.session.send('Input.dispatchKeyEvent', { type: 'keyUp', ...base });
}

// A point of the client area, in its 512 x 384 pixels whatever size the canvas shows
// at, as the page's CSS pixels.
export async function pagePoint(player, x, y) {
  const [left, top, width] = await player.page.$eval('#Picture1', canvas => {
    const box = canvas.getBoundingClientRect();
    return [box.left, box.top, box.width];
  });
  return [left + x * width / 512, top + y * width / 512];
}

// The mouse and a finger at client-area point (x, y).
export const moveTo = async (player, x, y) => player.page.mouse.move(...await pagePoint(player, x, y));
export const clickAt = async (player, x, y, options) => player.page.mouse.click(...await pagePoint(player, x, y), options);
export const tapAt = async (player, x, y) => player.page.touchscreen.tap(...await pagePoint(player, x, y));
export const touchStartAt = async (player, x, y) => player.page.touchscreen.touchStart(...await pagePoint(player, x, y));
export const touchMoveTo = async (player, x, y) => player.page.touchscreen.touchMove(...await pagePoint(player, x, y));

// Two taps at (x, y), 150 ms apart by their events' own times: the browser counts taps
// by those times, so a busy test process that comes late to the second tap does not
// make two single taps of them (a second late by a whole second still counts; taps
// 1.1 s apart by their times do not). Chromium only: the other engines are not driven
// by touch.
export async function doubleTapAt(player, x, y) {
  const [pageX, pageY] = (await pagePoint(player, x, y)).map(Math.round);
  const session = await player.page.createCDPSession();
  const start = Date.now() / 1000;
  const touch = (type, id, after) => session.send('Input.dispatchTouchEvent', {
    type, timestamp: start + after,
    touchPoints: [{ x: pageX, y: pageY, radiusX: 0.5, radiusY: 0.5, force: 0.5, id }],
  });
  try {
    await touch('touchStart', 1, 0);
    await touch('touchEnd', 1, 0.05);
    await touch('touchStart', 2, 0.15);
    await touch('touchEnd', 2, 0.2);
  } finally {
    await session.detach();
  }
}

// A tap on the centre of the element `selector`.
export async function tapOn(player, selector) {
  const box = await (await player.page.$(selector)).boundingBox();
  await player.page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
}

// Gives a command with `give` and judges what follows, from the start's forward run;
// `backward` runs it backward first where the command is to run forward.
export async function expectCommand(player, effect, give, backward) {
  await waitForPlayback(player);
  if (effect === 'run backward') {
    const mark = await pageNow(player);
    await give();
    await expectRunning(player, -1, { mark, runKey: true });
  } else if (effect === 'run forward') {
    let mark = await pageNow(player);
    await backward();
    await expectRunning(player, -1, { mark, runKey: true });
    mark = await pageNow(player);
    await give();
    await expectRunning(player, +1, { mark, runKey: true });
  } else if (effect === 'end') {
    await give();
    await expectEnded(player);
  } else {
    const step = effect === 'stop or step forward' ? 1 : -1;
    await give();
    const stopped = await waitUntilStill(player);
    const once = await stepBy(player, give, wrap(stopped + step), `a step from ${stopped}`);
    await stepBy(player, give, wrap(once + step), `a step from ${once}`);
  }
}

// The run has ended: the note shows, the canvas is empty, and no frame is drawn after.
export async function expectEnded(player) {
  await player.page.waitForSelector('#ended', { visible: true, timeout: 5000 });
  const drawn = await player.page.evaluate(() => window.kavrelTest.draws.length);
  await sleep(300);
  const { drawsAfter, painted } = await player.page.evaluate(() => {
    const canvas = document.getElementById('Picture1');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    return { drawsAfter: window.kavrelTest.draws.length, painted: data.some((value, i) => i % 4 === 3 && value) };
  });
  if (drawsAfter !== drawn)
    throw new Error(`${drawsAfter - drawn} frames drawn after the end`);
  if (painted)
    throw new Error('the canvas was not cleared');
}

// The command line of the processes that run pages, in each engine.
const pageProcess = { chromium: /--type=renderer/, firefox: /-contentproc.* tab$/, webkit: /WebKitWebProcess/ };

// CPU seconds used so far by the browser's processes: those that run pages (`pages` of
// them), and all of them (in Chromium the browser, renderer, GPU and utility processes).
export function cpuSeconds(player) {
  const root = player.root;
  const ticks = 100; // USER_HZ
  const all = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry))
      continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      all.set(Number(entry), { parent: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / ticks,
        renderer: pageProcess[player.engine].test(cmdline.replaceAll('\0', ' ').trim()) });
    } catch { /* gone meanwhile */ }
  }
  const inTree = pid => pid === root || (all.has(pid) && pid > 1 && inTree(all.get(pid).parent));
  let renderer = 0, total = 0, pages = 0;
  for (const [pid, process] of all) {
    if (!inTree(pid))
      continue;
    total += process.cpu;
    if (process.renderer)
      [renderer, pages] = [renderer + process.cpu, pages + 1];
  }
  return { renderer, total, pages };
}
