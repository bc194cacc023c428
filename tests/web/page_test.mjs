// The page, its canvas and the plain playback: what shows before any input.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  caption, cpuSeconds, difference, frameStep, grab, openPlayer, sameFrameBound, shown, waitForPlayback, watch,
} from './browser.mjs';

// Runs `body` on a freshly opened page and closes it, whatever happens.
async function withPlayer(body, { waitForLoad = true, ...options } = {}) {
  const player = await openPlayer(options);
  try {
    await player.goto(waitForLoad);
    await body(player);
  } finally {
    await player.close();
  }
}

test('the page is served with the strict policy and its title is the caption', () => withPlayer(async player => {
  const response = await player.page.goto(player.url);
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'wasm-unsafe-eval'/);
  await waitForPlayback(player);
  // The title element holds the caption as it is; document.title, as every browser
  // gives it, runs the blanks together.
  assert.equal(await player.page.$eval('title', title => title.textContent), caption);
  assert.equal(await player.page.title(), caption.replace(/ +/g, ' '));
}));

test('the canvas is 512 x 384 with the sunken edge, the frame in it pixel for pixel', () => withPlayer(async player => {
  await waitForPlayback(player);
  const box = await player.page.$eval('#Picture1', canvas =>
    [canvas.width, canvas.height, canvas.clientWidth, canvas.clientHeight]);
  assert.deepEqual(box, [512, 384, 512, 384]);

  const client = await grab(player, 0, 0, 512, 384);
  const rgb = (r, g, b) => r << 16 | g << 8 | b;
  const lines = [
    ['outer left', true, 0, rgb(160, 160, 160)], ['outer top', false, 0, rgb(160, 160, 160)],
    ['inner left', true, 1, rgb(105, 105, 105)], ['inner top', false, 1, rgb(105, 105, 105)],
    ['inner right', true, 510, rgb(227, 227, 227)], ['outer right', true, 511, rgb(255, 255, 255)],
  ];
  for (const [name, vertical, at, colour] of lines) {
    for (let along = 4; along < (vertical ? 380 : 508); along++) {
      const pixel = vertical ? client.at(at, along) : client.at(along, at);
      assert.equal(pixel.toString(16), colour.toString(16), `${name} edge at ${along}`);
    }
  }

  // The drawing area shows columns 0-507 and rows 0-381 of a frame, unscaled, as
  // libjpeg-turbo decodes it within the bound; every other frame is far off.
  const area = await grab(player, shown.left, shown.top, shown.width, shown.height);
  const differences = Array.from({ length: 24 }, (_, frame) => difference(area, frame));
  const nearest = differences.indexOf(Math.min(...differences));
  const others = Math.min(...differences.filter((_, frame) => frame !== nearest));
  console.log(`frame ${nearest}: mean difference ${differences[nearest].toFixed(4)} from libjpeg-turbo's decode; ` +
    `the next nearest frame ${others.toFixed(1)}`);
  assert.ok(differences[nearest] < sameFrameBound, `nearest frame ${nearest} differs by ${differences[nearest]}`);
  assert.ok(others > 10 * sameFrameBound, `another frame is as near: ${others}`);
}));

// Watched from the moment the page starts to load. Frame 0 shows only while start-up
// runs its pumps, and frame 1 follows at once, so the first frame seen is 0 or 1, or
// under load, with the canvas read less often, 2. A read of the canvas can wait a few
// hundred ms for a busy page, so a sample may skip frames, but never turns back.
test('plays forward from the start, one frame at a time, and wraps', () => withPlayer(async player => {
  const seen = await watch(player, 60);
  assert.ok(seen[0] <= 2, `first frame seen ${seen[0]}`);
  let singleSteps = 0, wrapped = false;
  for (let i = 1; i < seen.length; i++) {
    const step = frameStep(seen[i - 1], seen[i]);
    assert.ok(step >= 1 && step <= 11, `out of order: ${seen.join(' ')}`);
    singleSteps += step === 1;
    wrapped ||= seen[i - 1] === 23 && seen[i] === 0;
  }
  assert.ok(2 * singleSteps >= seen.length - 1, `frames skipped: ${seen.join(' ')}`);
  assert.ok(wrapped, `never went from 23 to 0: ${seen.join(' ')}`);
  console.log(`first frame seen ${seen[0]}; one-frame steps ${singleSteps} of ${seen.length - 1}`);
}, { waitForLoad: false }));

// Between frames the page waits in the browser: a count that spun would hold a core.
// The margin is wide: drawing 25 frames a second alone costs a headless renderer
// without a GPU 10 to 30 % of a core here, the more the busier the machine.
test('idles between frames at the start pace', () => withPlayer(async player => {
  await waitForPlayback(player);
  const before = cpuSeconds(player), start = performance.now();
  await new Promise(resolve => setTimeout(resolve, 3000));
  const after = cpuSeconds(player), wall = (performance.now() - start) / 1000;
  const renderer = after.renderer - before.renderer;
  console.log(`CPU over ${wall.toFixed(1)} s: the page's renderer ${(100 * renderer / wall).toFixed(1)} % of a core, ` +
    `the whole browser ${(100 * (after.total - before.total) / wall).toFixed(1)} %`);
  assert.ok(renderer < wall / 2, `the renderer used ${renderer} s of CPU in ${wall} s`);
}));
