/* global process, console, URL, window */
// Benchmark of the timeline widget in Chromium with the program's own style sheet: the
// first render of a long conversation, and runs of updates that change one row, change
// nothing, or rebuild every row, all in one run so the figures compare.
//
//   npm run bench:timeline [-- --messages 1000 --updates 100 --rounds 3 --seed 42 --only <text>]
//
// Prints milliseconds; never fails on timing.

import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { boardFigure } from '../figures.mjs';
import { build } from 'vite';

const { values } = parseArgs({
  options: {
    messages: { type: 'string', default: '1000' },
    updates: { type: 'string', default: '100' },
    rounds: { type: 'string', default: '3' },
    seed: { type: 'string', default: '42' },
    only: { type: 'string', default: '' },
    chromium: { type: 'string', default: process.env.CHROMIUM ?? '/usr/bin/chromium' },
  },
});

// Built with the program's own Vite settings (the pictures, the fonts, the desktop host's
// engine as target, minified), as a library so the script and the style sheet come back
// in memory.
const result = await build({
  configFile: fileURLToPath(new URL('../../vite.config.ts', import.meta.url)),
  logLevel: 'warn',
  build: {
    write: false,
    lib: {
      entry: fileURLToPath(new URL('./page.ts', import.meta.url)),
      formats: ['es'],
      fileName: 'timeline-bench',
      cssFileName: 'timeline-bench',
    },
  },
});
const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
const script = outputs.find((o) => o.type === 'chunk' && o.isEntry)?.code;
const css = outputs.find((o) => o.type === 'asset' && o.fileName.endsWith('.css'))?.source;
if (!script || !css)
  throw new Error('the bench page did not build into a script and a style sheet');

const browser = await chromium.launch({
  executablePath: values.chromium,
  headless: true,
  args: ['--no-sandbox'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.setContent('<!doctype html><html lang="en" data-theme="dark"><body></body></html>');
  await page.addStyleTag({ content: String(css) });
  await page.addScriptTag({ type: 'module', content: script });
  await page.waitForFunction(() => typeof window.runTimelineBench === 'function');
  const bench = await page.evaluate((options) => window.runTimelineBench(options), {
    messages: Number(values.messages),
    updates: Number(values.updates),
    rounds: Number(values.rounds),
    seed: Number(values.seed),
    only: values.only,
  });

  console.log(`engine: ${bench.engine}`);
  console.log(
    `timeline: ${bench.messages} messages, ${bench.rows} rows, ${bench.elements} elements; ` +
      `seed ${values.seed}; median of ${values.rounds} rounds; style and layout included`,
  );
  console.log('');
  for (const f of bench.figures) {
    const each =
      f.perUpdate === undefined
        ? ''
        : `   ${f.perUpdate.toFixed(3).padStart(8)} ms/update   slowest ${f.worst.toFixed(2)} ms`;
    console.log(`${f.name.padEnd(52)} ${f.ms.toFixed(1).padStart(8)} ms${each}`);
  }
  const by = Object.fromEntries(bench.figures.map((f) => [f.name, f]));
  const first = bench.figures.find((f) => f.perUpdate === undefined);
  if (first) {
    boardFigure({
      figure: `timeline: ${first.name}`,
      value: first.ms,
      unit: 'ms',
      better: 'lower',
    });
  }
  const one = by[`${values.updates} updates, one row changes (upload progress)`];
  const all = by[`${values.updates} updates rebuilding every row`];
  if (one && all) {
    console.log('');
    console.log(
      `rebuilding every row / reusing unchanged rows: ${(all.ms / one.ms).toFixed(1)}× the time`,
    );
    boardFigure({
      figure: `timeline, ${bench.messages} messages: one row changes`,
      value: one.perUpdate,
      unit: 'ms/update',
      better: 'lower',
      reference: 'rebuilding every row',
      referenceValue: all.perUpdate,
    });
  }
} finally {
  await browser.close();
}
