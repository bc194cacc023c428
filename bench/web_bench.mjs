// The page's figures in headless Chromium: navigation to the first frame (cold: a new
// browser on a new profile each time), the same on a slow link, the frame interval and
// the CPU at the start pace, the CPU stopped with the pointer near the canvas's corner,
// the CPU and pictures a second running with it there, and the size of each file the
// page loads. Run by scripts/bench.sh.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { cpuSeconds, moveTo, openPlayer, press, sleep } from '../tests/web/browser.mjs';

const page = process.env.KAVREL_WEB_PAGE;
const median = values => [...values].sort((a, b) => a - b)[values.length >> 1];
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.floor(q * (values.length - 1))];

// The page's loading done: the poster's file in (it may come after the program has
// started, and is not drawn then) and the offline worker's copy of the files made.
// Closing earlier would cut them off, which the player reports as failed requests.
const settled = player => player.page.waitForFunction(async () =>
  performance.getEntriesByName(new URL('frame00.jpg', location.href).href).length > 0 &&
  (await navigator.serviceWorker.ready, true), { timeout: 60000 });

// Navigation to the first frame drawn on the canvas, and to the browser's next frame
// after it, when the drawing is on its way to the screen.
async function firstFrame() {
  const player = await openPlayer({ query: '' }); // no record: a line a picture would cost the page
  try {
    await player.goto();
    await player.page.waitForFunction(() => window.kavrelTest.draws.length > 0);
    const times = await player.page.evaluate(() => new Promise(resolve => requestAnimationFrame(shown =>
      resolve([window.kavrelTest.draws[0], shown]))));
    await settled(player);
    return times;
  } finally {
    await player.close();
  }
}

const runs = [];
for (let i = 0; i < 5; i++)
  runs.push(await firstFrame());
console.log(`first frame, cold, ms (drawn / on the next browser frame), 5 runs: ${
  runs.map(([drawn, shown]) => `${drawn.toFixed(0)}/${shown.toFixed(0)}`).join(' ')}; median ${
  median(runs.map(run => run[1])).toFixed(0)}`);

// The same on a slow link, with nothing cached: 150 ms round trips, 1.6 Mbit/s down,
// 750 kbit/s up (Lighthouse's mobile link). The window counts as visible at the first
// contentful paint, the first frame at the first picture drawn on the canvas (the
// page's poster of frame 0), playing at the program's own first frame; the bytes are
// those on the wire up to the first frame, by the browser's clock.
async function slowLink() {
  const player = await openPlayer({ query: '' }); // no record: a line a picture would cost the page
  try {
    const { session } = player;
    // Nothing is cached in the new profile; the cache stays on, as a first visitor's is,
    // so that the page's preloads are taken up (turned off, it refetches them).
    await session.send('Network.enable');
    await session.send('Network.emulateNetworkConditions',
      { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8 });
    // The browser's monotonic clock against the wall clock, from the first request.
    let clockOffset;
    const received = [];
    session.on('Network.requestWillBeSent', ({ timestamp, wallTime }) => { clockOffset ??= wallTime - timestamp; });
    session.on('Network.dataReceived', ({ timestamp, encodedDataLength }) => received.push([timestamp, encodedDataLength]));
    session.on('Network.responseReceived', ({ timestamp, response }) =>
      received.push([timestamp, response.encodedDataLength ?? 0]));
    await player.goto(false);
    await player.page.waitForFunction(() => performance.getEntriesByName('kavrel: playing').length > 0,
      { timeout: 30000 });
    const [visible, drawn, playing, drawnAt] = await player.page.evaluate(() => [
      performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN, window.kavrelTest.draws[0],
      performance.getEntriesByName('kavrel: playing')[0].startTime, performance.timeOrigin + window.kavrelTest.draws[0]]);
    const drawnOnBrowserClock = drawnAt / 1000 - clockOffset;
    const bytes = received.filter(([time]) => time <= drawnOnBrowserClock).reduce((sum, [, length]) => sum + length, 0);
    await settled(player);
    return [visible, drawn, playing, bytes];
  } finally {
    // A request the throttled link still carries when the browser closes is cut off and
    // reported; anything else the page reports fails the benchmark.
    await player.close().catch(error => {
      if (!/^the page reported:(\nrequest failed: [^\n]*)+$/.test(error.message))
        throw error;
    });
  }
}

const slow = [];
for (let i = 0; i < 5; i++)
  slow.push(await slowLink());
console.log(`slow link, cold, ms (window visible / first frame / playing / bytes on the wire before the first frame), ${
  slow.length} runs: ${slow.map(run => run.map(value => value.toFixed(0)).join('/')).join(' ')}; median ${
  [0, 1, 2, 3].map(i => median(slow.map(run => run[i])).toFixed(0)).join('/')} (goals: first frame 1000, playing 2500)`);

const player = await openPlayer({ query: '' }); // no record: a line a picture would cost the page
try {
  await player.goto();
  await sleep(2000);
  const before = cpuSeconds(player), start = performance.now();
  const drawnBefore = await player.page.evaluate(() => window.kavrelTest.draws.length);
  await sleep(10000);
  const after = cpuSeconds(player), wall = (performance.now() - start) / 1000;
  const draws = (await player.page.evaluate(() => window.kavrelTest.draws)).slice(drawnBefore);
  const intervals = draws.slice(1).map((time, i) => time - draws[i]);
  const mean = (draws.at(-1) - draws[0]) / intervals.length;
  console.log(`frame interval at the start pace over ${intervals.length} frames, ms: median ${
    median(intervals).toFixed(2)}, mean ${mean.toFixed(2)}, 10 % ${quantile(intervals, 0.1).toFixed(1)}, 90 % ${
    quantile(intervals, 0.9).toFixed(1)}`);
  console.log(`CPU over ${wall.toFixed(1)} s, % of a core: the page's renderer ${
    (100 * (after.renderer - before.renderer) / wall).toFixed(1)}, the whole browser ${
    (100 * (after.total - before.total) / wall).toFixed(1)}`);
} finally {
  await player.close();
}

// Stopped with the pointer at (4, 4): the count is a few microseconds there, so a page
// that paced a stopped pass by its count alone would take the thread without pause.
const stopped = await openPlayer({ query: '' }); // no record: a line a picture would cost the page
try {
  await stopped.goto();
  await sleep(1000);
  await moveTo(stopped, 4, 4);
  await sleep(100);
  await press(stopped, { key: '/', code: 'Slash', text: '/' });
  await sleep(1000);
  const before = cpuSeconds(stopped), start = performance.now();
  await sleep(10000);
  const after = cpuSeconds(stopped), wall = (performance.now() - start) / 1000;
  console.log(`CPU stopped with the pointer at (4, 4) over ${wall.toFixed(1)} s, % of a core: the page's renderer ${
    (100 * (after.renderer - before.renderer) / wall).toFixed(1)}, the whole browser ${
    (100 * (after.total - before.total) / wall).toFixed(1)}`);
} finally {
  await stopped.close();
}

// Running with the pointer near the canvas's top-left corner, where a pass is about
// 0.1 ms: the page draws no more pictures than the display refreshes (requestAnimationFrame's
// cadence), and costs little more than at the start pace.
for (const [x, y] of [[3, 3], [100, 80]]) {
  const fast = await openPlayer({ query: '' }); // no record: a line a picture would cost the page
  try {
    await fast.goto();
    await sleep(1000);
    await moveTo(fast, x, y);
    await sleep(500);
    const drawnBefore = await fast.page.evaluate(() => window.kavrelTest.draws.length);
    const before = cpuSeconds(fast), start = performance.now();
    await sleep(10000);
    const after = cpuSeconds(fast), wall = (performance.now() - start) / 1000;
    const drawn = (await fast.page.evaluate(() => window.kavrelTest.draws.length)) - drawnBefore;
    console.log(`running with the pointer at (${x}, ${y}) over ${wall.toFixed(1)} s: ${(drawn / wall).toFixed(1)
      } pictures a second (goal: at most the display's 60); % of a core: the page's renderer ${
      (100 * (after.renderer - before.renderer) / wall).toFixed(1)}, the whole browser ${
      (100 * (after.total - before.total) / wall).toFixed(1)}`);
  } finally {
    await fast.close();
  }
}

// What each file costs on the wire: the smallest copy the build wrote of it.
let total = 0;
for (const name of readdirSync(page).filter(name => !/\.(gz|br)$/.test(name)).sort()) {
  const sizes = ['', '.gz', '.br'].map(suffix => existsSync(join(page, name + suffix)) ? statSync(join(page, name + suffix)).size : Infinity);
  total += Math.min(...sizes);
  console.log(`${name}: ${sizes[0]} bytes, ${sizes[1]} gzip, ${sizes[2]} brotli`);
}
console.log(`every file of the page (the worker and its cache included): ${total} bytes on the wire at best`);
