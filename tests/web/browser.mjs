// The page in headless Chromium, served with the strict policy, judged by its pixels.
// Each test opens its own browser on a fresh profile and closes it, with the server,
// whatever happens; every policy violation and console error fails the test.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { address, serve } from '../../scripts/serve-web.mjs';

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
const environment = {
  ...process.env,
  KAVREL_TEST_RUN: `${process.env.KAVREL_TEST_TAG} ${process.pid}`,
  DBUS_SESSION_BUS_ADDRESS: 'unix:path=/dev/null/no-session-bus',
};

export const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// Records in the page, before any of its own scripts run: policy violations, the time
// of each frame drawn on the canvas (for the pace, never for which frame shows), and
// the time the page registered its offline worker.
function recorder() {
  window.kavrelTest = { violations: [], draws: [] };
  document.addEventListener('securitypolicyviolation', e =>
    window.kavrelTest.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const register = navigator.serviceWorker?.register;
  if (register)
    navigator.serviceWorker.register = function (...args) {
      window.kavrelTest.registered ??= performance.now();
      return register.apply(this, args);
    };
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    window.kavrelTest.draws.push(performance.now());
    return drawImage.apply(this, args);
  };
}

// Opens the page at a viewport of `width` x `height` CSS pixels and `ratio` device
// pixels to the CSS pixel, optionally a touch screen, a phone's (mobile) and a system
// that asks for less motion. The result's close() ends the browser and the server and
// removes the profile; call it in a finally. It throws when the page logged an error
// or broke its policy. `folder` is the page's folder to serve, the build's by default.
export async function openPlayer({ width = 800, height = 600, ratio = 1, touch = false, mobile = false,
  reducedMotion = false, record = true, folder = process.env.KAVREL_WEB_PAGE } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'kavrel-web-'));
  let server, browser;
  try {
    server = await serve(folder);
    browser = await puppeteer.launch({
      executablePath: process.env.KAVREL_CHROMIUM || '/usr/bin/chromium',
      headless: true, args: chromiumFlags, userDataDir: join(scratch, 'profile'), pipe: true,
      env: environment,
    });
  } catch (error) {
    await browser?.close();
    server?.close();
    rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
  const errors = [];
  const page = (await browser.pages())[0] ?? await browser.newPage();
  page.on('console', message => { if (message.type() === 'error') errors.push(`console: ${message.text()}`); });
  page.on('pageerror', error => errors.push(`page: ${error.message}`));
  page.on('requestfailed', request => errors.push(`request failed: ${request.url()}`));
  await page.setViewport({ width, height, hasTouch: touch, isMobile: mobile });
  if (record)
    await page.evaluateOnNewDocument(recorder);
  if (reducedMotion)
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  const session = await page.createCDPSession();
  // The ratio through the protocol itself: the page sees it as a screen's.
  const emulate = (ratio, newWidth = width) => session.send('Emulation.setDeviceMetricsOverride',
    { width: newWidth, height, deviceScaleFactor: ratio, mobile });
  await emulate(ratio);

  let serving = true;
  const player = {
    page, session, browser, server, url: address(server),
    // Another pixel ratio, and width, as when the window moves to another screen.
    setRatio: emulate,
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
      const loading = page.goto(player.url);
      if (wait)
        await loading;
      else
        loading.catch(error => errors.push(`navigation: ${error.message}`));
    },
    // Fails on what the page reported; then closes everything.
    async close() {
      let violations = [];
      try {
        violations = await page.evaluate(() => window.kavrelTest?.violations ?? []);
      } catch { /* a page that is gone has nothing more to say */ }
      const process = browser.process();
      try {
        await Promise.race([browser.close(), sleep(5000)]);
      } finally {
        if (process && process.exitCode === null && process.signalCode === null)
          process.kill('SIGKILL');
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

// Opens the page, runs `body` on the loaded player and closes it, however `body` ends.
export async function withPlayer(body, options) {
  const player = await openPlayer(options);
  try {
    await player.goto();
    await body(player);
  } finally {
    await player.close();
  }
}

// A picture of the viewport's area (x, y, width, height) as 0xRRGGBB values.
export async function grab(player, x, y, width, height) {
  const { data } = await player.session.send('Page.captureScreenshot',
    { format: 'png', clip: { x, y, width, height, scale: 1 }, optimizeForSpeed: true });
  const png = PNG.sync.read(Buffer.from(data, 'base64'));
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

// Every 8th pixel both ways of the shown part, read from the canvas itself: a
// screenshot takes about 200 ms here, far longer than a frame shows, while a read of
// the canvas takes a few. The canvas is copied into a canvas of the test's own, so the
// page's drawing is left as it is; at scale s, one pixel of each s x s block.
const sampleStride = 8;
async function sampleCanvas(player) {
  const bytes = await player.page.evaluate((left, top, width, height, stride) => {
    const canvas = document.getElementById('Picture1');
    if (!canvas)
      return null; // not loaded yet
    const s = canvas.width / 512;
    const copy = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    copy.imageSmoothingEnabled = false;
    copy.drawImage(canvas, left * s, top * s, width * s, height * s, 0, 0, width, height);
    const { data } = copy.getImageData(0, 0, width, height);
    let text = '';
    for (let y = 0; y < height; y += stride)
      for (let x = 0; x < width; x += stride) {
        const at = 4 * (y * width + x);
        text += String.fromCharCode(data[at], data[at + 1], data[at + 2]);
      }
    return btoa(text);
  }, shown.left, shown.top, shown.width, shown.height, sampleStride).catch(error => {
    // The page that was blank before the navigation is gone: nothing to read yet.
    if (/context was destroyed|Cannot find context/.test(error.message))
      return null;
    throw error;
  });
  return bytes && Buffer.from(bytes, 'base64');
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

// Which frame the canvas shows, or -1 when none is near enough.
export async function shownFrame(player) {
  const sample = await sampleCanvas(player);
  if (!sample)
    return -1;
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

// The signed step from one frame to another around the cycle, -11 to 12.
export const frameStep = (from, to) => (to - from + 24 + 11) % 24 - 11;
export const wrap = frame => (frame + 48) % 24;

// The frames seen over `count` samples, one after another as fast as they come.
export async function watch(player, count) {
  const seen = [];
  while (seen.length < count) {
    const frame = await shownFrame(player);
    if (frame >= 0 && frame !== seen.at(-1))
      seen.push(frame);
  }
  return seen;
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

// Playback has begun once the canvas shows a frame after frame 0.
export async function waitForPlayback(player) {
  await waitUntil('playback', async () => (await shownFrame(player)) > 0);
}

// The frame shown once it has stayed the same for `quiet` ms.
export async function waitUntilStill(player, quiet = 400) {
  let frame = await shownFrame(player), since = Date.now();
  return waitUntil('a still frame', async () => {
    const now = await shownFrame(player);
    if (now !== frame)
      [frame, since] = [now, Date.now()];
    return frame >= 0 && Date.now() - since >= quiet ? frame : undefined;
  });
}

export async function waitUntilMovedAndStill(player, from) {
  await waitUntil(`a change from frame ${from}`, async () => (await shownFrame(player)) !== from);
  return waitUntilStill(player);
}

// Expects the frames to run in `direction` (+1 or -1): most steps that way.
export async function expectRunning(player, direction) {
  const seen = await watch(player, 8);
  const steps = seen.slice(1).map((frame, i) => frameStep(seen[i], frame));
  const along = steps.filter(step => Math.sign(step) === direction).length;
  if (along < steps.length - 1)
    throw new Error(`not running ${direction > 0 ? 'forward' : 'backward'}: ${seen.join(' ')}`);
}

// Keys as a keyboard sends them: the key's name, its place, and the text it types.
export async function press(player, { key, code = key, text, location = 0 }) {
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
    await give();
    await expectRunning(player, -1);
  } else if (effect === 'run forward') {
    await backward();
    await expectRunning(player, -1);
    await give();
    await expectRunning(player, +1);
  } else if (effect === 'end') {
    await give();
    await expectEnded(player);
  } else {
    const step = effect === 'stop or step forward' ? 1 : -1;
    await give();
    const stopped = await waitUntilStill(player);
    await give();
    const once = await waitUntilMovedAndStill(player, stopped);
    assert.equal(once, wrap(stopped + step), `stopped on ${stopped}`);
    await give();
    assert.equal(await waitUntilMovedAndStill(player, once), wrap(stopped + 2 * step), `stopped on ${stopped}`);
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

// CPU seconds used so far by the browser's processes: the page's renderer, and all of
// them (browser, renderer, GPU and utility processes).
export function cpuSeconds(player) {
  const root = player.browser.process().pid;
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
        renderer: cmdline.includes('--type=renderer') });
    } catch { /* gone meanwhile */ }
  }
  const inTree = pid => pid === root || (all.has(pid) && pid > 1 && inTree(all.get(pid).parent));
  let renderer = 0, total = 0;
  for (const [pid, process] of all) {
    if (!inTree(pid))
      continue;
    total += process.cpu;
    if (process.renderer)
      renderer += process.cpu;
  }
  return { renderer, total };
}
