// Lighthouse's audit of the page, as a benchmark: both of its presets (mobile, with its
// simulated slow link and slow CPU, and desktop) against the installed Chromium, the
// page served by scripts/serve-web.mjs. Prints the four category scores of each preset
// and every audit that does not pass, with Lighthouse's reason. Run by scripts/bench.sh
// with KAVREL_LIGHTHOUSE the folder where bench/lighthouse's packages are installed.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { address, serve } from '../scripts/serve-web.mjs';

const packages = resolve(process.env.KAVREL_LIGHTHOUSE, 'node_modules');
const load = async name => import(pathToFileURL(createRequire(join(packages, 'x')).resolve(name)).href);
const { default: lighthouse, desktopConfig } = await load('lighthouse');
const chromeLauncher = await load('chrome-launcher');

const goals = { performance: 95, accessibility: 100, 'best-practices': 100, seo: 100 };
const presets = [['mobile', undefined], ['desktop', desktopConfig]];

const server = await serve(process.env.KAVREL_WEB_PAGE);
try {
  for (const [preset, config] of presets) {
    // A fresh browser and profile each time: nothing cached, no worker from before.
    const profile = mkdtempSync(join(tmpdir(), 'kavrel-lighthouse-'));
    const chrome = await chromeLauncher.launch({
      chromePath: process.env.KAVREL_CHROMIUM || '/usr/bin/chromium', userDataDir: profile,
      chromeFlags: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run'],
    });
    try {
      const { lhr } = await lighthouse(address(server), { port: chrome.port, output: 'json', logLevel: 'error' }, config);
      const scores = Object.entries(goals).map(([id, goal]) => {
        const score = lhr.categories[id].score === null ? 'none' : Math.round(100 * lhr.categories[id].score);
        return `${id} ${score}${score === 'none' || score < goal ? ` (goal ${goal})` : ''}`;
      });
      console.log(`lighthouse ${lhr.lighthouseVersion}, ${preset}: ${scores.join(', ')}`);
      if (lhr.runtimeError)
        console.log(`  run error: ${lhr.runtimeError.code} ${lhr.runtimeError.message}`);
      for (const id of ['first-contentful-paint', 'largest-contentful-paint', 'total-blocking-time',
        'cumulative-layout-shift', 'speed-index'])
        console.log(`  ${id}: ${lhr.audits[id].displayValue ?? lhr.audits[id].errorMessage ?? '-'}`);
      const lcp = lhr.audits['largest-contentful-paint-element']?.details?.items?.[0]?.items?.[0]?.node;
      if (lcp)
        console.log(`  largest contentful paint: ${lcp.snippet} ${lcp.nodeLabel ?? ''}`);
      // Every audit of the four categories that counts and does not pass.
      const failing = new Set();
      for (const id of Object.keys(goals))
        for (const { id: audit } of lhr.categories[id].auditRefs) {
          const result = lhr.audits[audit];
          if (result.scoreDisplayMode === 'error' || (result.score !== null && result.score < 1 &&
              ['binary', 'numeric', 'metricSavings'].includes(result.scoreDisplayMode)))
            failing.add(audit);
        }
      for (const audit of failing) {
        const result = lhr.audits[audit];
        const reason = result.errorMessage ?? result.explanation ?? result.displayValue ?? result.title;
        // The files it names, or the page's elements it found at fault.
        const files = (result.details?.items ?? []).map(item => item.url?.split('/').pop() ?? item.node?.snippet).filter(Boolean);
        console.log(`  failing: ${audit} (score ${result.score}): ${reason}${files.length ? ` [${files.join(', ')}]` : ''}`);
      }
    } finally {
      await chrome.kill();
      rmSync(profile, { recursive: true, force: true });
    }
  }
} finally {
  server.close();
  server.closeAllConnections();
}
