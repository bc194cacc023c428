// The page, its window and canvas at every pixel ratio, and the plain playback: what
// shows before any input.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { address, serve } from '../../scripts/serve-web.mjs';
import { witnessWebKit } from './webkit.mjs';
import {
  caption, cpuSeconds, engineNames, environment, difference, expectOnScreen, framesOf, grab, openPlayer, pageNow,
  playerTest, eachEngine, record, sameFrameBound, shownFrame, sleep, waitForPlayback, waitUntil, watch,
  withPlayer,
} from './browser.mjs';

playerTest('the page is served with the strict policy and its title is the caption', {}, async player => {
  const response = await fetch(player.url);
  await response.arrayBuffer();
  assert.match(response.headers.get('content-security-policy'), /script-src 'self' 'wasm-unsafe-eval'/);
  await waitForPlayback(player);
  // The title element holds the caption as it is; document.title, as every browser
  // gives it, runs the blanks together.
  assert.equal(await player.page.$eval('title', title => title.textContent), caption);
  assert.equal(await player.page.title(), caption.replace(/ +/g, ' '));
});

// The window is the page's own HTML: it shows, its caption as it stands, while the
// program is still on its way (its script held back here).
eachEngine('the window and its caption show before the program has loaded', { needs: ['interception'] }, async engine => {
  const player = await openPlayer({ engine });
  try {
    await player.page.setRequestInterception(true);
    let held;
    player.page.on('request', request => {
      if (request.url().endsWith('/kavrel.js'))
        held = request;
      else
        request.continue();
    });
    await player.goto(false);
    await waitUntil('the script requested', () => held !== undefined);
    // The style sheet blocks the page's first paint, not the script's request.
    await player.page.waitForFunction(() => [...document.styleSheets].some(sheet => sheet.href?.endsWith('kavrel.css')));
    const { text, height, surface } = await player.page.$eval('#caption', bar => ({
      text: bar.innerText, height: bar.getBoundingClientRect().height,
      surface: document.getElementById('surface').getBoundingClientRect().width,
    }));
    assert.deepEqual([text, height > 10, surface], [caption, true, 512]);
    // The whole caption on one line: its text's boxes all on the first line's.
    const lines = await player.page.$eval('#caption', bar => {
      const range = document.createRange();
      range.selectNodeContents(bar);
      return new Set([...range.getClientRects()].map(box => Math.round(box.top))).size;
    });
    assert.equal(lines, 1, 'the caption wraps');
    await held.continue();
    await waitForPlayback(player);
  } finally {
    await player.close();
  }
});

playerTest('the surface and the buttons have accessible names', { needs: ['accessibilityTree'] }, async player => {
  await waitForPlayback(player);
  const names = [];
  const walk = node => {
    if (node.role === 'image' || node.role === 'button')
      names.push(`${node.role}: ${node.name}`);
    (node.children ?? []).forEach(walk);
  };
  walk(await player.page.accessibility.snapshot());
  assert.match(names[0], /^image: Kavrel: a mechanical assembly turning.*Escape ends it/);
  // Each button's name holds its visible text, so a voice command that says what it
  // shows finds it.
  assert.deepEqual(names.slice(1), ['button: Run backward (-)', 'button: Stop, or step one frame back (/)',
    'button: Stop, or step one frame forward (*)', 'button: Run forward (+)', 'button: Esc: end']);
});

// Every frame pixel an s x s block of device pixels, s the whole number nearest the
// ratio or, where that does not fit, the largest that does; the sunken edge's lines s
// device pixels each; the blocks the frame shown enlarged by nearest neighbour. Never
// wider than the viewport. Where even s = 1 does not fit, only the fit is judged.
const rgb = (r, g, b) => r << 16 | g << 8 | b;
const sharpness = [
  { name: 'ratio 1', ratio: 1, s: 1 },
  { name: 'ratio 1.25', ratio: 1.25, s: 1 },
  { name: 'ratio 1.5', ratio: 1.5, s: 2 },
  { name: 'ratio 2', ratio: 2, s: 2 },
  { name: 'ratio 3', ratio: 3, s: 3 },
  // Headless Chromium tells the page of a new ratio alone neither by a resize nor by a
  // change of the ratio's media query, which a real screen does: the size changes too.
  { name: 'ratio 1, then 2 on a larger screen while it runs', ratio: 1, then: 2, s: 2 },
  { name: 'a phone, 390 x 844 at ratio 3', width: 390, height: 844, ratio: 3, touch: true, mobile: true, s: 2 },
  { name: 'a small phone, 320 x 568 at ratio 2', width: 320, height: 568, ratio: 2, touch: true, mobile: true, s: 1 },
  { name: 'the small phone turned, 568 x 320', width: 568, height: 320, ratio: 2, touch: true, mobile: true, s: 1 },
  { name: 'an old phone, 320 x 480 at ratio 1', width: 320, height: 480, ratio: 1, touch: true, mobile: true, s: 1,
    smaller: true },
];

// What a screenshot shows, for a failure's message: its size, its commonest colours,
// the box of what differs from its top left pixel (the page's background), and the
// colour where the layout puts the canvas's corner.
function describe(image, box, ratio) {
  const background = image.at(0, 0), counts = new Map();
  let [left, top, right, bottom] = [image.width, image.height, -1, -1];
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++) {
      const pixel = image.at(x, y);
      counts.set(pixel, (counts.get(pixel) ?? 0) + 1);
      if (pixel !== background)
        [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
    }
  const commonest = [...counts].sort((a, b) => b[1] - a[1]).slice(0, 3)
    .map(([pixel, count]) => `${pixel.toString(16)} ${(100 * count / (image.width * image.height)).toFixed(1)} %`);
  const [x, y] = [Math.round(box.left * ratio), Math.round(box.top * ratio)];
  const shown = right < 0 ? 'nothing else' : `${left},${top} to ${right},${bottom} else`;
  return `a screenshot ${image.width} x ${image.height} device px, ${commonest.join(', ')}; ` +
    `${background.toString(16)} at its corner and ${shown}; at the layout's corner ${x},${y}: ` +
    `${image.at(x, y)?.toString(16)}; the canvas's box ${JSON.stringify(box)}`;
}

for (const row of sharpness) {
  const { name, width = 800, height = 700, ratio, then, s, smaller } = row;
  playerTest(`sharp and fitted: ${name}`, { width, height, ratio, then, touch: row.touch, mobile: row.mobile }, async player => {
    await waitForPlayback(player);
    if (then) {
      await player.setRatio(then, width + 100);
      await waitUntil('the canvas at the new ratio', () =>
        player.page.$eval('#Picture1', (canvas, s) => canvas.width === 512 * s, s));
    }
    const canvasBox = () => player.page.$eval('#Picture1', canvas => {
      const box = canvas.getBoundingClientRect();
      return { left: box.left, top: box.top, width: box.width, pixels: [canvas.width, canvas.height],
        pageWidth: document.documentElement.scrollWidth };
    });
    let box = await canvasBox();
    const shownRatio = then ?? ratio;
    assert.deepEqual(box.pixels, [512 * s, 384 * s], 'the canvas\'s pixels');
    assert.ok(box.pageWidth <= width + (then ? 100 : 0), `the page is ${box.pageWidth} px wide`);
    if (smaller) {
      assert.ok(box.left >= 0 && box.left + box.width <= width, `the canvas spans ${box.left} to ${box.left + box.width}`);
      return;
    }
    assert.ok(Math.abs(box.width * shownRatio - 512 * s) < 0.05, `${box.width} CSS px wide`);

    // The canvas's corner in device pixels: the first pixel of the outer edge's shade
    // along the middle row and column, near where the layout puts it (undefined where
    // the screenshot shows none there).
    const outer = rgb(160, 160, 160);
    const corner = image => {
      const near = Math.round(box.left * shownRatio), nearTop = Math.round(box.top * shownRatio);
      let x = near - 2, y = nearTop - 2;
      while (image.at(x, nearTop + 192 * s) !== outer && x < near + 2) x++;
      while (image.at(near + 256 * s, y) !== outer && y < nearTop + 2) y++;
      return image.at(x, nearTop + 192 * s) === outer && image.at(near + 256 * s, y) === outer ? [x, y] : undefined;
    };
    // The screenshot is taken again while the layout changed around it (a window the
    // browser resized late, on a busy machine, centres the page anew meanwhile) or while
    // it shows no edge where the layout puts the canvas (in WebKit at ratio 3, a
    // screenshot has shown white there, which is not the page's background). A failure
    // says what it showed.
    const origin = await player.page.evaluate(() => performance.timeOrigin);
    let from, image, to, x0, y0, screenshots = 0;
    try {
      await waitUntil('the same layout around a screenshot, showing the canvas\'s edge there', async () => {
        from = await pageNow(player);
        image = await grab(player, 0, 0, width + (then ? 100 : 0), height);
        to = await pageNow(player);
        screenshots++;
        const after = await canvasBox();
        const same = JSON.stringify(after) === JSON.stringify(box);
        box = after;
        [x0, y0] = corner(image) ?? [];
        return same && x0 !== undefined;
      });
    } catch (error) {
      if (image) // none where the first screenshot itself failed
        error.message += `: ${describe(image, box, shownRatio)}`;
      throw error;
    }

    const lines = [
      ['outer left', true, 0, outer], ['outer top', false, 0, outer],
      ['inner left', true, 1, rgb(105, 105, 105)], ['inner top', false, 1, rgb(105, 105, 105)],
      ['inner right', true, 510, rgb(227, 227, 227)], ['outer right', true, 511, rgb(255, 255, 255)],
    ];
    for (const [line, vertical, at, colour] of lines) {
      for (let along = 4 * s; along < (vertical ? 380 : 508) * s; along++) {
        for (let across = at * s; across < (at + 1) * s; across++) {
          const pixel = vertical ? image.at(x0 + across, y0 + along) : image.at(x0 + along, y0 + across);
          if (pixel !== colour)
            assert.equal(pixel.toString(16), colour.toString(16),
              `${line} edge, device pixel ${across} at ${along}: ${describe(image, box, shownRatio)}`);
        }
      }
    }

    // Each frame pixel's block, one colour; those colours are a frame.
    let uniform = 0;
    const blocks = new Uint32Array(508 * 382);
    for (let y = 0; y < 382; y++)
      for (let x = 0; x < 508; x++) {
        const left = x0 + (2 + x) * s, top = y0 + (2 + y) * s, first = image.at(left, top);
        let same = true;
        for (let dy = 0; dy < s && same; dy++)
          for (let dx = 0; dx < s && same; dx++)
            same = image.at(left + dx, top + dy) === first;
        uniform += same;
        blocks[y * 508 + x] = first;
      }
    const area = { at: (x, y) => blocks[y * 508 + x] };
    const differences = Array.from({ length: 24 }, (_, frame) => difference(area, frame));
    const nearest = differences.indexOf(Math.min(...differences));
    const others = Math.min(...differences.filter((_, frame) => frame !== nearest));
    console.log(`${player.engine}, ${name}: ${screenshots} screenshot(s); s ${s}, canvas ${(box.width * shownRatio).toFixed(2)} device px wide at ` +
      `${(box.left * shownRatio).toFixed(2)}; uniform blocks ${(100 * uniform / blocks.length).toFixed(2)} %; ` +
      `frame ${nearest}, mean difference ${differences[nearest].toFixed(4)}, the next nearest frame ${others.toFixed(1)}`);
    assert.equal(uniform, blocks.length, `${blocks.length - uniform} blocks not uniform`);
    assert.ok(differences[nearest] < sameFrameBound, `nearest frame ${nearest} differs by ${differences[nearest]}`);
    assert.ok(others > 10 * sameFrameBound, `another frame is as near: ${others}`);
    await expectOnScreen(player, nearest, from, to, origin, 'the screenshot');
  });
}

// Judged on the record from the page's start: frame 0 during start-up, and from the
// loop's first pass on each picture one frame on, one start pass (40.068040 ms) of
// model time after the one before, but where a wake-up came more than 10 ms late and
// the model slipped on (at most one gap in two); looks at the canvas meanwhile show
// what the record says. In WebKit the record starts once the page has loaded.
const startPass = 40.068040, mostMadeUp = 10;
playerTest('plays forward from the start, one frame at a time, and wraps', { waitForLoad: false }, async player => {
  const seen = await watch(player, 30);
  const { complete } = await record(player);
  if (complete)
    assert.equal(seen[0].frame, 0, `the first picture: ${framesOf(seen)}`);
  const faults = [];
  let slips = 0;
  for (let i = 1; i < seen.length; i++) {
    const [before, picture] = [seen[i - 1], seen[i]];
    const gap = picture.model - before.model;
    if ((picture.frame - before.frame + 24) % 24 !== 1)
      faults.push(`frame ${before.frame} to ${picture.frame}`);
    else if (complete && i === 1)
      continue; // frame 0's model time is start-up's clock
    else if (Math.abs(gap - startPass) < 1e-5)
      continue;
    else if (gap > startPass && picture.real - picture.model >= mostMadeUp)
      slips++;
    else
      faults.push(`frame ${before.frame} to ${picture.frame} in ${gap.toFixed(6)} ms of model time`);
  }
  assert.deepEqual(faults, [], framesOf(seen));
  assert.ok(2 * slips <= seen.length - 1, `${slips} gaps of ${seen.length - 1} slipped behind late wake-ups`);
  console.log(`${player.engine}: ${complete ? 'from the start' : 'from the load'}: ${framesOf(seen)}; ${slips} slipped`);
});

// The record is kept only where the page is asked for it: without ?record the page
// plays and writes no line of it.
eachEngine('without ?record the page writes no record', { needs: ['consoleLog'] }, engine =>
  withPlayer(async player => {
    await player.page.waitForFunction(() => window.kavrelTest.draws.length >= 10, { timeout: 20000 });
    assert.ok(await shownFrame(player) > 0, 'not playing');
    assert.deepEqual(player.recordLines, []);
  }, { engine, query: '' }));

// Between frames the page waits in the browser, woken by a timer once or twice a
// picture and then by a few cheap turns for the last fraction of a millisecond (at
// most 1.2 ms of them: 10 to 16 turns a picture here, at most 70 if every turn took
// as little as one does back to back). Counted, not timed: a wait that polled a timer
// would set dozens a picture, and one that turned until the picture's time would take
// thousands of turns a picture (2,300 here). The CPU the page used is printed for the
// reader; bench/ measures it.
playerTest('idles between frames at the start pace', {}, async player => {
  await waitForPlayback(player);
  const counts = async () => [(await record(player)).pictures.length, ...await player.page.evaluate(() =>
    [window.kavrelTest.timers, window.kavrelTest.turns])];
  const cpuBefore = cpuSeconds(player), start = performance.now();
  const before = await counts();
  await sleep(3000);
  const [pictures, timers, turns] = (await counts()).map((count, i) => count - before[i]);
  const cpuAfter = cpuSeconds(player), wall = (performance.now() - start) / 1000;
  assert.ok(cpuAfter.pages > 0, 'no process of the browser runs the page');
  console.log(`${player.engine}: over ${wall.toFixed(1)} s, ${pictures} pictures, ${timers} timers and ${turns} turns; ` +
    `CPU: the page's renderer ${(100 * (cpuAfter.renderer - cpuBefore.renderer) / wall).toFixed(1)} % of a core, ` +
    `the whole browser ${(100 * (cpuAfter.total - cpuBefore.total) / wall).toFixed(1)} %`);
  assert.ok(pictures >= 10 * wall, `only ${pictures} pictures in ${wall.toFixed(1)} s: not playing`);
  assert.ok(timers <= 4 * pictures, `${timers} timers for ${pictures} pictures`);
  assert.ok(turns <= 300 * pictures, `${turns} turns for ${pictures} pictures`);
});

// What the page logs in WebKit before the tests' recorder can start, from the load on:
// MiniBrowser without the driver writes the page's console on its standard error (not
// WebKit's own messages, such as those on the policy, which it writes nowhere), from
// the load until the page plays and has cached itself. Its requests tell how far it
// got: the worker is registered once the first frame shows.
test('webkit: the page logs no error from the load until it plays and has cached itself',
  engineNames.includes('webkit') ? {} : { skip: 'WebKit is not among the engines of this run' }, async () => {
    const scratch = mkdtempSync(join(tmpdir(), 'kavrel-web-'));
    const server = await serve(process.env.KAVREL_WEB_PAGE);
    const requests = [];
    server.on('request', request => requests.push(request.url));
    let witness;
    try {
      witness = await witnessWebKit({ url: address(server), scratch, environment });
      await waitUntil('the worker registered', () => requests.includes('/kavrel-worker.js'), 30000);
      await waitUntil('the worker\'s fetches done', async () => {
        const count = requests.length;
        await new Promise(resolve => setTimeout(resolve, 1000));
        return requests.length === count;
      }, 30000);
      const lines = witness.console();
      console.log(`webkit's console: ${lines.length} lines${lines.length ? `:\n${lines.join('\n')}` : ''}`);
      assert.deepEqual(lines.filter(line => / CONSOLE .*ERROR /.test(line)), []);
    } finally {
      await witness?.end();
      server.close();
      server.closeAllConnections();
      rmSync(scratch, { recursive: true, force: true });
    }
  });
