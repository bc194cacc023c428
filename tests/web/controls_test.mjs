// What the page adds around the canvas: the command buttons on a phone, the pace after
// a tap that ends scrub mode, the keys kept with the player, reduced motion and the
// end note's button.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import {
  expectCommand, expectEnded, expectRunning, framesOf, moveTo, pageNow, pictures, playerTest, press, sleep, tapAt, tapOn,
  record, waitForPictures, waitForPlayback, waitUntil, waitUntilStill,
} from './browser.mjs';

const phone = { width: 390, height: 844, ratio: 3, touch: true, mobile: true };
const button = key => `button[data-key="${key}"]`;
const typed = text => ({ key: text, code: '', text });
const activeId = player => player.page.evaluate(() => document.activeElement?.id || document.activeElement?.dataset.key);

describe('a phone, touch only: each button gives its command', () => {
  const table = [
    ['-', 'run backward'], ['+', 'run forward'], ['/', 'stop or step back'], ['*', 'stop or step forward'],
    ['Escape', 'end'],
  ];
  for (const [key, effect] of table) {
    playerTest(`${key}: ${effect}`, { ...phone, needs: ['touch'] }, async player => {
      const { width, height } = await (await player.page.$(button(key))).boundingBox();
      assert.ok(width >= 44 && height >= 44, `the button is ${width} x ${height}`);
      await expectCommand(player, effect, () => tapOn(player, button(key)), () => tapOn(player, button('-')));
    });
  }
});

// A tap that ends scrub mode leaves the pointer at rest where the finger lifted: at the
// lower right, the slowest pace (about 8 frames a second), not the scrub count's
// thousands. Judged by the model time between the pictures the record holds after it;
// the start pace's is 40 ms.
playerTest('a phone: a tap at the lower right that ends scrub mode plays at that place\'s pace', { ...phone, needs: ['touch'] },
  async player => {
  await waitForPlayback(player);
  await tapAt(player, 100, 60); // scrub mode on
  await tapAt(player, 500, 378); // and off, far from the first tap: no double tap
  const tapped = await pageNow(player);
  const settled = (await waitForPictures(player, tapped, 'pictures after the tap', after => after.length >= 2))[1].real;
  await sleep(1000);
  const shown = await waitForPictures(player, settled - 0.001, 'pictures at the new pace', after => after.length >= 6);
  const gaps = shown.slice(1).map((picture, i) => picture.model - shown[i].model).sort((a, b) => a - b);
  const median = gaps[gaps.length >> 1];
  console.log(`${player.engine}: after the tap: ${framesOf(shown)}, median ${median.toFixed(1)} ms of model time apart`);
  assert.ok(median > 60, `frames ${framesOf(shown)}, median ${median} ms apart`);
});

// However the focus moved, keys reach the player again: "/" stops the run. A click
// beside the canvas reaches the player as no click: the run goes on over moves that
// in scrub mode would stop it.
describe('keys stay with the player', () => {
  const table = {
    'Tab to the buttons and back': async player => {
      await press(player, { key: 'Tab', code: 'Tab' });
      assert.equal(await activeId(player), '-');
      await player.page.keyboard.down('Shift');
      await player.page.keyboard.press('Tab');
      await player.page.keyboard.up('Shift');
      assert.equal(await activeId(player), 'Picture1');
    },
    'a click on a button': async player => {
      const box = await (await player.page.$(button('+'))).boundingBox();
      await player.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      assert.equal(await activeId(player), 'Picture1');
    },
    'a click beside the canvas': async player => {
      await player.page.mouse.click(5, 5);
      await moveTo(player, 100, 100);
      await moveTo(player, 100, 150);
      await expectRunning(player, +1, { exact: false }); // there faster than the display
    },
  };
  for (const [name, act] of Object.entries(table)) {
    playerTest(name, {}, async player => {
      await waitForPlayback(player);
      await act(player);
      await press(player, typed('/'));
      await waitUntilStill(player);
    });
  }
});

// Where the focus is shows: a ring on the button Tab reaches, and round the surface.
playerTest('Tab shows a focus ring on the button and round the surface', { needs: ['focusStyle'] }, async player => {
  await waitForPlayback(player);
  await press(player, { key: 'Tab', code: 'Tab' });
  const ring = await player.page.$eval(button('-'), b => getComputedStyle(b).outlineStyle);
  assert.notEqual(ring, 'none', 'no focus ring on the button');
  await player.page.keyboard.down('Shift');
  await player.page.keyboard.press('Tab');
  await player.page.keyboard.up('Shift');
  const surfaceRing = await player.page.$eval('#surface', s => getComputedStyle(s).outlineStyle);
  assert.notEqual(surfaceRing, 'none', 'no focus ring round the surface');
});

// The stop comes once the start values are stored: frame 1 shows, "*" stops the run
// and steps on to frame 2, which it holds.
playerTest('with reduced motion it holds frame 2 and says so; + runs it', { reducedMotion: true }, async player => {
  await waitForPictures(player, -Infinity, 'frame 2', after => after.some(picture => picture.frame === 2), 20000);
  const held = await waitUntilStill(player, 1000);
  const { pictures: shown, complete } = await record(player);
  if (complete)
    assert.equal(framesOf(shown), '0 1 2');
  assert.equal(held, 2, `the record: ${framesOf(shown)}`);
  assert.ok(await player.page.$eval('#held', note => !note.hidden && note.closest('[role=status]') !== null));
  const mark = await pageNow(player);
  await press(player, typed('+'));
  await expectRunning(player, +1, { mark, runKey: true });
});

// The note takes a place kept for it: the window stays where it was. The command
// buttons do nothing after the end, and say so (disabled, as every engine announces it).
playerTest('the end note is announced, moves nothing, and its focused button starts it anew; the commands are disabled',
  { needs: ['keysToFocusedButton'] }, async player => {
  await waitForPlayback(player);
  const place = () => player.page.$eval('#Kavrel', window => JSON.stringify(window.getBoundingClientRect()));
  const before = await place();
  await press(player, { key: 'Escape', code: 'Escape' });
  await expectEnded(player);
  assert.equal(await place(), before, 'the window moved');
  const commands = await player.page.evaluate(() => Array.from(document.querySelectorAll('button[data-key]'),
    button => `${button.textContent.trim()}: ${button.disabled ? 'disabled' : 'enabled'}`));
  assert.equal(commands.length, 5, commands.join(', '));
  assert.ok(commands.every(command => command.endsWith(': disabled')), commands.join(', '));
  const { id, height, announced } = await player.page.evaluate(() => ({
    id: document.activeElement.id, height: document.activeElement.getBoundingClientRect().height,
    announced: document.getElementById('ended').closest('[role=status]') !== null,
  }));
  assert.deepEqual([id, height >= 44, announced], ['restart', true, true], `the button is ${height} px tall`);
  // The old document is marked: the new one, loaded, has no mark.
  await player.page.evaluate(() => { window.kavrelOld = true; });
  await player.page.keyboard.press('Enter');
  await waitUntil('the page loaded anew', () => player.page.evaluate(() =>
    !window.kavrelOld && document.readyState === 'complete').catch(() => false));
  await waitForPlayback(player);
});
