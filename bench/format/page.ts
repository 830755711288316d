// Runs inside Chromium (loaded by run.mjs): the same corpus through our format and through
// markdown-it, interleaved round by round so that both see the same machine load.

import MarkdownIt from 'markdown-it';
import { parse, render, type RenderContext } from '../../client/messaging/format';
import { chatCorpus } from './corpus';

export interface BenchOptions {
  messages: number;
  seed: number;
  rounds: number;
  /** Each measurement repeats the corpus until at least this much time has passed. */
  minMs: number;
}

export interface BenchFigure {
  name: string;
  /** Median over the rounds, in MB (10^6 bytes of UTF-8) per second. */
  mbPerSecond: number;
  /** Median microseconds per message. */
  usPerMessage: number;
}

export interface BenchResult {
  engine: string;
  messages: number;
  bytes: number;
  figures: BenchFigure[];
}

const context: RenderContext = {
  keyPrefix: 'bench',
  expandedCode: new Set(),
  onToggleCode: () => {},
  onCopyCode: () => {},
  onOpenLink: () => {},
};

function run(options: BenchOptions): BenchResult {
  const corpus = chatCorpus(options.messages, options.seed);
  const bytes = new TextEncoder().encode(corpus.join('')).length;
  // The comparable markdown-it: raw HTML off (our format has none) and bare addresses on.
  const md = new MarkdownIt({ html: false, linkify: true });

  // Every message goes into an element of its own, as a timeline row's body does; the
  // bodies are kept until the pass ends so the engine can't skip building them.
  let sink = 0;
  const cases: Record<string, () => void> = {
    'parse: ours': () => {
      for (const text of corpus) sink += parse(text).length;
    },
    'parse: markdown-it': () => {
      for (const text of corpus) sink += md.parse(text, {}).length;
    },
    'parse + render to DOM: ours': () => {
      const bodies: HTMLElement[] = [];
      for (const text of corpus) {
        const body = document.createElement('div');
        body.appendChild(render(parse(text), context));
        bodies.push(body);
      }
      sink += bodies.length;
    },
    'parse + render to HTML string: markdown-it': () => {
      for (const text of corpus) sink += md.render(text).length;
    },
    'parse + render to DOM: markdown-it (innerHTML)': () => {
      const bodies: HTMLElement[] = [];
      for (const text of corpus) {
        const body = document.createElement('div');
        body.innerHTML = md.render(text);
        bodies.push(body);
      }
      sink += bodies.length;
    },
  };

  const measure = (f: () => void): number => {
    const start = performance.now();
    let passes = 0;
    let elapsed = 0;
    do {
      f();
      passes++;
      elapsed = performance.now() - start;
    } while (elapsed < options.minMs);
    return elapsed / passes;
  };

  const names = Object.keys(cases);
  for (const name of names) measure(cases[name]!); // warm up the optimising compiler
  const samples = new Map<string, number[]>(names.map((n) => [n, []]));
  for (let round = 0; round < options.rounds; round++) {
    for (const name of names) samples.get(name)!.push(measure(cases[name]!));
  }

  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  const figures = names.map((name) => {
    const ms = median(samples.get(name)!);
    return {
      name,
      mbPerSecond: bytes / 1e6 / (ms / 1000),
      usPerMessage: (ms * 1000) / corpus.length,
    };
  });
  if (sink === 0) throw new Error('nothing was measured');
  return { engine: navigator.userAgent, messages: corpus.length, bytes, figures };
}

declare global {
  interface Window {
    runFormatBench: (options: BenchOptions) => BenchResult;
  }
}
window.runFormatBench = run;
