/* global process, console, URL, window */
// Benchmark of the image pipeline in Chromium, the engine the interface runs in:
//
//   node bench/images/run.mjs [-- --width 4096 --height 3072 --rounds 7 --reference-rounds 3]
//
// 1. The cut-out of a width × height output (resample a model's square matte, shrink,
//    soften, apply to the pixels), ours against the plain per-pixel reference, in one run.
// 2. preparePicture on a generated 4000 × 3000 photo: time, preview and shrunk-copy bytes.

import { rolldown } from 'rolldown';
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { boardFigure } from '../figures.mjs';

const { values } = parseArgs({
  options: {
    width: { type: 'string', default: '4096' },
    height: { type: 'string', default: '3072' },
    'mask-side': { type: 'string', default: '1024' },
    shrink: { type: 'string', default: '3' },
    softness: { type: 'string', default: '4' },
    rounds: { type: 'string', default: '7' },
    'reference-rounds': { type: 'string', default: '3' },
    'photo-width': { type: 'string', default: '4000' },
    'photo-height': { type: 'string', default: '3000' },
    'photo-rounds': { type: 'string', default: '5' },
    chromium: { type: 'string', default: process.env.CHROMIUM ?? '/usr/bin/chromium' },
  },
});

const bundle = await rolldown({
  input: fileURLToPath(new URL('./page.ts', import.meta.url)),
  platform: 'browser',
  logLevel: 'silent',
});
// Minified like the interface build.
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

  const o = {
    width: Number(values.width),
    height: Number(values.height),
    maskSide: Number(values['mask-side']),
    shrink: Number(values.shrink),
    softness: Number(values.softness),
    rounds: Number(values.rounds),
    referenceRounds: Number(values['reference-rounds']),
  };
  const cut = await page.evaluate((options) => window.runCutoutBench(options), o);
  console.log(`engine: ${cut.engine}`);
  console.log(
    `cut-out: ${o.width} × ${o.height} output from a ${o.maskSide} × ${o.maskSide} matte, ` +
      `shrink ${o.shrink}, softness ${o.softness}; median of ${o.rounds} rounds (reference ${o.referenceRounds})`,
  );
  console.log('');
  console.log(
    `${'step'.padEnd(10)} ${'ours ms'.padStart(10)} ${'reference ms'.padStart(14)} ${'ratio'.padStart(8)}`,
  );
  for (const step of ['resample', 'shrink', 'soften', 'apply', 'total']) {
    const a = cut.ours[step];
    const b = cut.reference[step];
    console.log(
      `${step.padEnd(10)} ${a.toFixed(1).padStart(10)} ${b.toFixed(1).padStart(14)} ${(b / a).toFixed(1).padStart(7)}×`,
    );
  }
  console.log(
    `${'cut-out as the encoder runs it'.padEnd(34)} ${cut.chained.total.toFixed(1).padStart(8)} ms ` +
      `(matte ${cut.chained.matte.toFixed(1)}, apply ${cut.chained.apply.toFixed(1)}), ` +
      `${(cut.reference.total / cut.chained.total).toFixed(1)}× the reference`,
  );
  console.log(`same alpha bytes as the reference: ${cut.identical ? 'yes' : 'NO'}`);
  if (cut.identical) {
    boardFigure({
      figure: `cut-out, ${o.width} × ${o.height} from a ${o.maskSide} matte`,
      value: cut.chained.total,
      unit: 'ms',
      better: 'lower',
      reference: 'the same rules one pixel at a time',
      referenceValue: cut.reference.total,
    });
  }
  console.log(
    `machine now: one plain loop over ${((o.width * o.height) / 1e6).toFixed(1)} M bytes takes ` +
      `${cut.plainPass.toFixed(1)} ms (the cut-out costs ${(cut.chained.total / cut.plainPass).toFixed(1)} such loops)`,
  );
  console.log('');

  const p = await page.evaluate((options) => window.runPrepareBench(options), {
    width: Number(values['photo-width']),
    height: Number(values['photo-height']),
    rounds: Number(values['photo-rounds']),
  });
  const sorted = [...p.ms].sort((a, b) => a - b);
  const kib = (n) => (n === null ? 'none' : `${n} bytes (${(n / 1024).toFixed(1)} KiB)`);
  const share = (n) =>
    n === null ? '' : `, ${((100 * n) / p.pickedBytes).toFixed(1)}% of the picked file`;
  console.log(
    `preparePicture: a ${values['photo-width']} × ${values['photo-height']} JPEG photo of ${kib(p.pickedBytes)}`,
  );
  console.log(
    `  time: median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms ` +
      `(min ${sorted[0].toFixed(0)}, max ${sorted[sorted.length - 1].toFixed(0)}, ${p.ms.length} runs, decoding included)`,
  );
  console.log(`  preview:     ${kib(p.previewBytes)}${share(p.previewBytes)}`);
  boardFigure({
    figure: `preparePicture, ${values['photo-width']} × ${values['photo-height']} JPEG`,
    value: sorted[Math.floor(sorted.length / 2)],
    unit: 'ms',
    better: 'lower',
  });
  console.log(`  shrunk copy: ${kib(p.shrunkBytes)}${share(p.shrunkBytes)}`);
} finally {
  await browser.close();
}
