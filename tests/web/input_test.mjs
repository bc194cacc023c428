// Keys, pointer and touch, judged by the frames that follow; the end of the run.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import {
  clickAt, doubleTapAt, expectCommand, expectEnded, expectRunning, moveTo, pageNow, pictures, playerTest, press, sleep,
  stepBy, tapAt, touchMoveTo, touchStartAt, waitForPictures, waitForPlayback, waitUntilStill, wrap,
} from './browser.mjs';

// Keys as typed: the main keys and the keypad's (NumLock on) give the same characters.
const key = (text, code) => ({ key: text, code, text, location: code.startsWith('Numpad') ? 3 : 0 });
const keys = {
  minus: key('-', 'Minus'), keypadMinus: key('-', 'NumpadSubtract'),
  plus: key('+', 'Equal'), keypadPlus: key('+', 'NumpadAdd'), comma: key(',', 'Comma'),
  slash: key('/', 'Slash'), keypadSlash: key('/', 'NumpadDivide'),
  asterisk: key('*', 'Digit8'), keypadAsterisk: key('*', 'NumpadMultiply'),
  space: key(' ', 'Space'), period: key('.', 'Period'), keypadPeriod: key('.', 'NumpadDecimal'),
  letter: key('a', 'KeyA'),
  enter: { key: 'Enter', code: 'Enter', text: '\r' }, backspace: { key: 'Backspace', code: 'Backspace' },
  escape: { key: 'Escape', code: 'Escape' },
};

describe('command keys', () => {
  const table = [
    ['minus', 'run backward'], ['keypadMinus', 'run backward'],
    ['plus', 'run forward'], ['keypadPlus', 'run forward'], ['comma', 'run forward'],
    ['slash', 'stop or step back'], ['keypadSlash', 'stop or step back'],
    ['asterisk', 'stop or step forward'], ['keypadAsterisk', 'stop or step forward'],
    ['space', 'stop or step forward'], ['period', 'stop or step forward'], ['keypadPeriod', 'stop or step forward'],
  ];
  for (const [name, effect] of table) {
    playerTest(`${name}: ${effect}`, {}, player =>
      expectCommand(player, effect, () => press(player, keys[name]), () => press(player, keys.minus)));
  }

  for (const name of ['letter', 'enter', 'backspace']) {
    playerTest(`${name} changes nothing`, {}, async player => {
      await waitForPlayback(player);
      let mark = await pageNow(player);
      await press(player, keys.minus);
      await expectRunning(player, -1, { mark, runKey: true });
      mark = await pageNow(player);
      await press(player, keys[name]);
      await expectRunning(player, -1, { mark });
      await press(player, keys.asterisk);
      const stopped = await waitUntilStill(player);
      mark = await pageNow(player);
      await press(player, keys[name]);
      await sleep(300);
      assert.equal(await waitUntilStill(player), stopped);
      const after = (await pictures(player)).filter(picture => picture.real > mark);
      assert.equal(after.length, 0, 'a picture after the key');
    });
  }
});

describe('the end', () => {
  const states = {
    // The earliest moment a key can reach the player: the canvas has the focus.
    'during start-up': async player => player.page.waitForFunction(
      () => document.activeElement === document.getElementById('Picture1'), { polling: 10 }),
    'while running': async player => waitForPlayback(player),
    'while stopped': async player => {
      await waitForPlayback(player);
      await press(player, keys.space);
      await waitUntilStill(player);
    },
    'in scrub mode': async player => {
      await waitForPlayback(player);
      await moveTo(player, 200, 100);
      await clickAt(player, 200, 100);
      await moveTo(player, 200, 150); // in scrub mode a move stops the run
      await waitUntilStill(player);
    },
  };
  for (const [state, reach] of Object.entries(states)) {
    playerTest(`Escape ends the run ${state}`, {}, async player => {
      await reach(player);
      await press(player, keys.escape);
      await expectEnded(player);
    });
  }

  playerTest('a double click ends the run', {}, async player => {
    await waitForPlayback(player);
    await moveTo(player, 250, 150);
    await clickAt(player, 250, 150, { count: 2 });
    await expectEnded(player);
  });
});

describe('pointer', () => {
  // The pictures over `ms` of the record once the pace has taken: their model times
  // give the pace, whatever the machine's load did to when they came.
  const paceAt = async (player, x, y, ms) => {
    await moveTo(player, x, y);
    const moved = await pageNow(player);
    // The first two pictures after the move may still be at the old pace.
    const settled = (await waitForPictures(player, moved, 'pictures after the move', after => after.length >= 3))[2].real;
    await sleep(ms);
    const shown = await waitForPictures(player, settled - 0.001, 'pictures at the new pace', after => after.length >= 4);
    const gaps = shown.slice(1).map((picture, i) => picture.model - shown[i].model).sort((a, b) => a - b);
    const moves = shown.slice(1).map((picture, i) => (picture.frame - shown[i].frame + 24) % 24);
    return { pictures: shown.length, gap: gaps[gaps.length >> 1], moves };
  };

  // The pace follows x * y in surface units: at the left edge x = 0, no count at all,
  // far faster than the display, which shows a picture a refresh, each several frames
  // on; at the lower right about three times the start count, about 8 frames a second,
  // each picture one frame on.
  playerTest('the pointer at the left edge runs faster than at the lower right', {}, async player => {
    await waitForPlayback(player);
    const fast = await paceAt(player, 2, 200, 1500);
    const slow = await paceAt(player, 509, 383, 2000);
    console.log(`${player.engine}: model time between pictures: left edge ${fast.gap.toFixed(2)} ms (${fast.pictures} ` +
      `pictures), lower right ${slow.gap.toFixed(2)} ms (${slow.pictures})`);
    assert.ok(slow.moves.every(moved => moved === 1), `the lower right: frames moved ${slow.moves.join(' ')}`);
    assert.ok(slow.gap > 100 && slow.gap < 150, `the lower right: ${slow.gap} ms a frame`);
    assert.ok(fast.gap < 40, `the left edge: ${fast.gap} ms between pictures`);
    assert.ok(fast.moves.filter(moved => moved > 1).length * 2 > fast.moves.length,
      `the left edge: frames moved ${fast.moves.join(' ')}`);
  });

  for (const [name, runKey, direction] of [['forward', 'plus', +1], ['backward', 'minus', -1]]) {
    playerTest(`scrub mode steps with vertical moves, then the ${name} run comes back`, {}, async player => {
      await waitForPlayback(player);
      await press(player, keys[runKey]);
      await expectRunning(player, direction);

      await moveTo(player, 100, 60);
      await clickAt(player, 100, 60); // scrub mode on: the run goes on until the first move
      await moveTo(player, 100, 100);
      let frame = await waitUntilStill(player);
      for (const [y, step] of [[140, +1], [180, +1], [150, -1], [120, -1], [90, -1], [95, +1]])
        frame = await stepBy(player, () => moveTo(player, 100, y), wrap(frame + step), `the move to y ${y}`);
      // Far from the first click, so that the second one is no double click.
      await stepBy(player, () => moveTo(player, 400, 300), wrap(frame + 1), 'the move to 400, 300');
      await clickAt(player, 400, 300); // scrub mode off: the saved run comes back
      await moveTo(player, 509, 383); // a slow pace, to see its direction
      await expectRunning(player, direction);
    });
  }
});

// A finger acts as the mouse: a tap clicks (where it lands is where the pointer
// moves), a drag moves the pointer, a double tap is a double click.
describe('touch', () => {
  playerTest('a tap switches scrub mode on and a drag down steps forward', { touch: true, needs: ['touch'] }, async player => {
    await waitForPlayback(player);
    await tapAt(player, 100, 60);
    await touchStartAt(player, 100, 100);
    let frame = await waitUntilStill(player);
    for (const y of [140, 180])
      frame = await stepBy(player, () => touchMoveTo(player, 100, y), wrap(frame + 1), `the drag to y ${y}`);
    await player.page.touchscreen.touchEnd();
  });

  playerTest('a double tap ends the run', { touch: true, needs: ['touch'] }, async player => {
    await waitForPlayback(player);
    await doubleTapAt(player, 250, 150);
    await expectEnded(player);
  });
});
