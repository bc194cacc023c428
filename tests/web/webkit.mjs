// WebKitGTK for the page's tests: MiniBrowser under WebKitWebDriver on an Xvfb display of
// its own, driven over the W3C WebDriver HTTP API with fetch(). The page object gives
// the few calls of puppeteer's Page the tests make, so that one test runs in every
// engine. Classic WebDriver reads no console, and MiniBrowser writes none for the
// private session automation gives it: the page's errors are caught in the page once
// it has loaded, and what the page logs while it loads by the console witness
// (witnessWebKit), a MiniBrowser of its own started without the driver.
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

const miniBrowser = process.env.KAVREL_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// Room for the largest window the tests open at ratio 3: a 390 x 844 phone.
const screen = '2600x2800x24';
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// The processes of process group `group` that still run: a member killed but not yet
// reaped (a zombie: one whose parent died is reaped by init, which may take its time)
// runs no more and holds no file open.
function running(group) {
  const members = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name))
      continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    // After the command's closing parenthesis: state, parent, process group.
    const [state, , processGroup] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(processGroup) === group && state !== 'Z')
      members.push(Number(name));
  }
  return members;
}

// Ends the children's process groups, whatever is left of them, and resolves once no
// process of them runs any more (none still writes into the scratch folder).
export async function endGroups(children) {
  const groups = children.map(child => child.pid).filter(Boolean);
  for (const group of groups)
    try {
      process.kill(-group, 'SIGKILL');
    } catch { /* gone already */ }
  for (let waited = 0; groups.some(group => running(group).length > 0) && waited < 5000; waited += 20)
    await sleep(20);
}

// Starts Xvfb on a display it chooses itself, and resolves to the display's name.
function startXvfb(environment, children) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'],
    { detached: true, stdio: ['ignore', 'ignore', 'ignore', 'pipe'], env: environment });
  children.push(xvfb);
  return new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', data => {
      text += data;
      if (text.includes('\n'))
        resolve(`:${text.trim()}`);
    });
    xvfb.once('exit', code => reject(new Error(`Xvfb ended with ${code} before it served a display`)));
    xvfb.once('error', reject);
  });
}

// The browser's environment on `display`: its settings, caches and data in the scratch
// folder (no shader cache written as it ends), no accessibility bus, no sandbox (as
// root, as the tests may run, it has none to make).
const browserEnvironment = (environment, display, scratch) => ({
  ...environment, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', HOME: scratch,
  XDG_CONFIG_HOME: join(scratch, 'config'), XDG_CACHE_HOME: join(scratch, 'cache'), XDG_DATA_HOME: join(scratch, 'data'),
  MESA_SHADER_CACHE_DISABLE: 'true', WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
});

// A port no one listens on, for the driver.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    }).once('error', reject);
  });
}

// The WebDriver keys by puppeteer's names; any other name is the character it types.
const keyValues = {
  Enter: '\uE007', Backspace: '\uE003', Escape: '\uE00C', Tab: '\uE004', Shift: '\uE008', ' ': ' ',
  NumpadMultiply: '\uE024', NumpadAdd: '\uE025', NumpadSubtract: '\uE027', NumpadDecimal: '\uE028',
  NumpadDivide: '\uE029',
};

// Runs `source`, a function's text, in the page with `args`, awaiting what it returns.
const asyncScript = source => `const args = Array.prototype.slice.call(arguments, 0, -1);
const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (${source}).apply(null, args))
  .then(value => done({ value }), error => done({ error: String(error && error.stack || error) }));`;

// The session's page: navigation, scripts, the mouse, a finger, the keyboard, pictures.
function webDriverPage(call, { recorder }) {
  const evaluate = async (fn, ...args) => {
    const { value, error } = await call('POST', '/execute/async', { script: asyncScript(String(fn)), args });
    if (error)
      throw new Error(error);
    return value;
  };
  const actions = list => call('POST', '/actions', { actions: list });
  const pointer = (id, pointerType, steps) => actions([{ type: 'pointer', id, parameters: { pointerType }, actions: steps }]);
  const move = (x, y) => ({ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 0 });
  const key = name => keyValues[name] ?? name;
  const waitFor = async (what, fn, { timeout = 30000 } = {}, ...args) => {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await evaluate(fn, ...args);
      if (value)
        return value;
      if (Date.now() > end)
        throw new Error(`timed out waiting for ${what}`);
      await sleep(20);
    }
  };
  // Navigation waits for the load; the recorder then starts at once.
  const navigated = async () => {
    if (recorder)
      await evaluate(recorder);
  };
  const page = {
    evaluate,
    async goto(url) {
      await call('POST', '/url', { url });
      await navigated();
    },
    async reload() {
      await call('POST', '/refresh', {});
      await navigated();
    },
    title: () => call('GET', '/title'),
    $eval: (selector, fn, ...args) => evaluate(`(selector, ...args) => {
      const element = document.querySelector(selector);
      if (!element)
        throw new Error('no element matches ' + selector);
      return (${fn})(element, ...args);
    }`, selector, ...args),
    async $(selector) {
      const found = await evaluate(selector => document.querySelector(selector) !== null, selector);
      return found && {
        boundingBox: () => evaluate(selector => {
          const { x, y, width, height } = document.querySelector(selector).getBoundingClientRect();
          return { x, y, width, height };
        }, selector),
      };
    },
    waitForFunction: (fn, options, ...args) => waitFor('a function', fn, options, ...args),
    waitForSelector: (selector, { visible, timeout } = {}) => waitFor(selector, (selector, visible) => {
      const element = document.querySelector(selector);
      return element !== null && (!visible || (element.getClientRects().length > 0 &&
        getComputedStyle(element).visibility !== 'hidden'));
    }, { timeout }, selector, visible),
    // The viewport's picture, PNG, at the device's pixels.
    screenshot: async () => Buffer.from(await call('GET', '/screenshot'), 'base64'),
    mouse: {
      move: (x, y) => pointer('mouse', 'mouse', [move(x, y)]),
      down: () => pointer('mouse', 'mouse', [{ type: 'pointerDown', button: 0 }]),
      up: () => pointer('mouse', 'mouse', [{ type: 'pointerUp', button: 0 }]),
      click: (x, y, { count = 1 } = {}) => pointer('mouse', 'mouse', [move(x, y),
        ...Array.from({ length: count }, () => [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]).flat()]),
    },
    touchscreen: {
      tap: (x, y) => pointer('finger', 'touch', [move(x, y), { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 }]),
      touchStart: (x, y) => pointer('finger', 'touch', [move(x, y), { type: 'pointerDown', button: 0 }]),
      touchMove: (x, y) => pointer('finger', 'touch', [move(x, y)]),
      touchEnd: () => pointer('finger', 'touch', [{ type: 'pointerUp', button: 0 }]),
    },
    keyboard: {
      press: name => actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key(name) },
        { type: 'keyUp', value: key(name) }] }]),
      down: name => actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key(name) }] }]),
      up: name => actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyUp', value: key(name) }] }]),
    },
  };
  return page;
}

// Opens MiniBrowser at a viewport of `width` x `height` CSS pixels and the whole `ratio`
// (GDK_SCALE), optionally on a system that asks for less motion; `recorder` runs in the
// page after each load. Each process (Xvfb, the driver, the browser and its web and
// network processes) is marked by `environment` and ended with its group by end().
export async function openWebKit({ width, height, ratio, reducedMotion, scratch, environment, record, recorder }) {
  // WebKitGTK's prefers-reduced-motion follows GTK's own setting.
  if (reducedMotion) {
    mkdirSync(join(scratch, 'config', 'gtk-3.0'), { recursive: true });
    writeFileSync(join(scratch, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  }
  const children = [];
  const end = () => endGroups(children);
  try {
    const display = await startXvfb(environment, children);
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      detached: true, stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...browserEnvironment(environment, display, scratch), GDK_SCALE: String(ratio) },
    });
    children.push(driver);
    driver.stdout.resume();
    driver.stderr.resume();

    const base = `http://127.0.0.1:${port}`;
    let session = '';
    const call = async (method, path, body) => {
      const response = await fetch(`${base}${session}${path}`, {
        method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body),
      });
      const { value } = await response.json();
      if (!response.ok)
        throw new Error(`WebDriver ${method} ${path}: ${value?.error}: ${value?.message}`);
      return value;
    };
    // The driver listens a moment after it starts.
    const capabilities = { alwaysMatch: { 'webkitgtk:browserOptions': {
      binary: miniBrowser, args: ['--automation', '--full-screen'] } } };
    for (let attempt = 0; ; attempt++) {
      try {
        session = `/session/${(await call('POST', '/session', { capabilities })).sessionId}`;
        break;
      } catch (error) {
        if (attempt > 100 || !/fetch failed/.test(error.message))
          throw error;
        await sleep(50);
      }
    }

    // Full-screen, MiniBrowser shows no toolbar, and with no window manager keeps the
    // size it is given: the viewport's. It never goes narrower than its widgets.
    const page = webDriverPage(call, { recorder: record && recorder });
    await call('POST', '/window/rect', { width, height });
    const viewport = await page.evaluate(() => [innerWidth, innerHeight]);
    if (viewport.join() !== [width, height].join())
      throw new Error(`MiniBrowser's viewport is ${viewport.join(' x ')}, not ${width} x ${height}`);

    // One command at a time: the navigation is waited for before any other.
    return {
      page, goto: url => page.goto(url), waitsForLoad: true, root: driver.pid,
      // The driver, the browser and its display end with their groups at once: nothing
      // of theirs outlives the scratch folder, so there is nothing to close in order.
      end,
    };
  } catch (error) {
    await end();
    throw error;
  }
}

// MiniBrowser started without the driver on a display of its own, at `url`: its session
// is not private, so it writes the page's console on its standard error, as
// "URL:LINE:COLUMN: CONSOLE [SOURCE] LEVEL MESSAGE". console() gives the lines so far;
// end() ends it all with its groups.
export async function witnessWebKit({ url, scratch, environment }) {
  const children = [];
  const end = () => endGroups(children);
  try {
    const display = await startXvfb(environment, children);
    const env = browserEnvironment(environment, display, scratch);
    const browser = spawn(miniBrowser, ['--full-screen', '--enable-write-console-messages-to-stdout=true', url],
      { detached: true, stdio: ['ignore', 'pipe', 'pipe'], env });
    children.push(browser);
    let text = '';
    browser.stdout.on('data', data => { text += data; });
    browser.stderr.on('data', data => { text += data; });
    return { console: () => text.split('\n').filter(line => / CONSOLE /.test(line)), end: () => endGroups(children) };
  } catch (error) {
    await end();
    throw error;
  }
}
