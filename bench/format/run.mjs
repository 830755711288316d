/* global process, console, URL, window */
// Benchmark of the message text format against markdown-it, measured in Chromium: the
// interface runs in a Chromium engine (Qt WebEngine in the host), and DOM building in a
// real engine costs what users pay, which a JavaScript DOM such as happy-dom does not show.
//
//   npm run bench:format [-- --messages 4000 --seed 42 --rounds 7 --min-ms 300]
//
// Prints MB/s (10^6 bytes of UTF-8 message text per second) and the ratio to markdown-it.

import { rolldown } from 'rolldown';
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { boardFigure } from '../figures.mjs';

const { values } = parseArgs({
  options: {
    messages: { type: 'string', default: '4000' },
    seed: { type: 'string', default: '42' },
    rounds: { type: 'string', default: '7' },
    'min-ms': { type: 'string', default: '300' },
    chromium: { type: 'string', default: process.env.CHROMIUM ?? '/usr/bin/chromium' },
  },
});

const bundle = await rolldown({
  input: fileURLToPath(new URL('./page.ts', import.meta.url)),
  platform: 'browser',
  logLevel: 'silent',
});
// Minified like the interface build, for both libraries alike.
const { output } = await bundle.generate({ format: 'iife', minify: true });
await bundle.close();

const browser = await chromium.launch({
  executablePath: values.chromium,
  headless: true,
  args: ['--no-sandbox'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: output[0].code });
  const result = await page.evaluate((options) => window.runFormatBench(options), {
    messages: Number(values.messages),
    seed: Number(values.seed),
    rounds: Number(values.rounds),
    minMs: Number(values['min-ms']),
  });

  const by = Object.fromEntries(result.figures.map((f) => [f.name, f]));
  console.log(`engine: ${result.engine}`);
  console.log(
    `corpus: ${result.messages} chat messages, ${(result.bytes / 1e6).toFixed(2)} MB, seed ${values.seed}; ` +
      `median of ${values.rounds} rounds`,
  );
  console.log('');
  for (const f of result.figures) {
    console.log(
      `${f.name.padEnd(48)} ${f.mbPerSecond.toFixed(1).padStart(7)} MB/s ${f.usPerMessage.toFixed(2).padStart(8)} µs/message`,
    );
  }
  const ratio = (a, b) => (by[a].mbPerSecond / by[b].mbPerSecond).toFixed(2);
  console.log('');
  console.log(
    `parse alone, ours / markdown-it:                        ${ratio('parse: ours', 'parse: markdown-it')}×`,
  );
  console.log(
    `parse + render, ours (DOM) / markdown-it (HTML string):  ${ratio('parse + render to DOM: ours', 'parse + render to HTML string: markdown-it')}×`,
  );
  console.log(
    `parse + render, ours (DOM) / markdown-it (DOM):          ${ratio('parse + render to DOM: ours', 'parse + render to DOM: markdown-it (innerHTML)')}×`,
  );
  const pairs = [
    ['parse', 'parse: ours', 'parse: markdown-it'],
    [
      'parse + render to DOM',
      'parse + render to DOM: ours',
      'parse + render to DOM: markdown-it (innerHTML)',
    ],
  ];
  for (const [figure, ours, theirs] of pairs) {
    boardFigure({
      figure: `message format, ${figure}`,
      value: by[ours].mbPerSecond,
      unit: 'MB/s',
      better: 'higher',
      reference: 'markdown-it',
      referenceValue: by[theirs].mbPerSecond,
    });
  }
} finally {
  await browser.close();
}
