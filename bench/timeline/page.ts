// Runs inside Chromium (loaded by run.mjs): a timeline of many messages in a chat column
// laid out by the program's style sheet. Measures the first render, then a run of updates
// in which one row changes (an upload's progress label), the same run when nothing in the
// list changes (typing and presence render the screen too), and the same run rebuilding
// every row, as a timeline without its row cache would.

import '../../assets/styles/app.css';
import type { Message } from '../../client/messaging';
import { buildRows, Timeline, type TimelineView } from '../../client/messaging/timeline';
import { chatCorpus } from '../format/corpus';

export interface BenchOptions {
  messages: number;
  updates: number;
  rounds: number;
  seed: number;
  /** Only the cases whose names contain this text. */
  only?: string;
}

export interface BenchFigure {
  name: string;
  /** Median over the rounds, milliseconds. */
  ms: number;
  /** Median milliseconds per update (the run's time over its updates). */
  perUpdate?: number;
  /** The slowest single update of the median round's run. */
  worst?: number;
}

export interface BenchResult {
  engine: string;
  messages: number;
  rows: number;
  elements: number;
  figures: BenchFigure[];
}

const PEOPLE = ['ann', 'bob', 'carl', 'me'];
const NAMES = new Map([
  ['ann', 'Ann Berg'],
  ['bob', 'Bob Öhman'],
  ['carl', 'Carl Ruud'],
]);

/** mulberry32, as the corpus uses. */
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A conversation over a few days: runs of one sender, now and then a file or a photo. */
function conversation(count: number, seed: number): Message[] {
  const bodies = chatCorpus(count, seed);
  const rnd = random(seed + 1);
  let at = Date.now() - count * 4 * 60_000;
  let sender = 'ann';
  return bodies.map((body, k) => {
    at += Math.floor(rnd() * 7 * 60_000) + 10_000;
    if (rnd() < 0.45) sender = PEOPLE[Math.floor(rnd() * PEOPLE.length)]!;
    const id = `00000000-0000-4000-8000-${String(k).padStart(12, '0')}`;
    const files =
      k % 17 === 5
        ? [
            {
              id: `${id}-f`,
              name: k % 2 ? 'deck-photo.jpg' : 'engine-room.log',
              type: k % 2 ? 'image/jpeg' : 'text/plain',
              size: 150_000 + k * 1000,
              path: `c/${id}/f.jpg`,
              previewPath: k % 2 ? `c/${id}/f-preview.webp` : null,
            },
          ]
        : [];
    return {
      id,
      conversationId: 'c',
      senderId: sender,
      body: files.length > 0 && k % 3 === 0 ? '' : body,
      replyTo: null,
      clientSentAt: null,
      createdAt: new Date(at).toISOString(),
      editedAt: k % 41 === 0 ? new Date(at + 60_000).toISOString() : null,
      deletedAt: k % 97 === 0 ? new Date(at + 120_000).toISOString() : null,
      attachments: files,
    };
  });
}

function run(options: BenchOptions): BenchResult {
  const messages = conversation(options.messages, options.seed);
  // The newest message is the user's own, still uploading its picture: its progress label
  // is the one row that changes from update to update.
  const pending = messages[messages.length - 1]!;
  pending.senderId = 'me';
  const rows = buildRows(messages, 'me', Date.now());
  const view = (conversationId: string, percent: number): TimelineView => ({
    conversationId,
    rows,
    names: NAMES,
    colours: new Map([
      ['ann', { colour: 'red', lightness: 0 }],
      ['bob', { colour: 'orange', lightness: 0 }],
      ['carl', { colour: 'yellow', lightness: 0 }],
    ]),
    status: 'ready',
    error: null,
    hasOlder: true,
    loadingOlder: false,
    emptyText: '',
    delivery: new Map([[pending.id, { label: `Uploading ${percent} %`, tone: 'pending' }]]),
    previews: new Map(),
    fullImages: new Map(),
    files: new Map(),
    lowBandwidth: true,
    expandedCode: new Set(),
  });

  const column = document.createElement('main');
  column.className = 'chat-column';
  column.style.height = '760px';
  column.style.width = '900px';
  document.body.appendChild(column);

  const mount = () => {
    const timeline = new Timeline({
      onLoadOlder: () => {},
      onRetry: () => {},
      onDiscard: () => {},
      onShowPreview: () => {},
      onToggleImage: () => {},
      onOpenFile: () => {},
      onToggleCode: () => {},
      onCopyCode: () => {},
      onOpenLink: () => {},
    });
    column.replaceChildren(timeline.element);
    return timeline;
  };

  // Every figure includes style and layout: the timeline reads the scroll height before
  // and after placing rows, which makes the engine lay the list out within the update.
  const firstRender = (): number => {
    const timeline = mount();
    const start = performance.now();
    timeline.update(view('c', 0));
    const ms = performance.now() - start;
    timeline.dispose();
    return ms;
  };

  const updates = (conversationOf: (k: number) => string, percentOf: (k: number) => number) => {
    const timeline = mount();
    timeline.update(view(conversationOf(-1), 0));
    const each: number[] = [];
    const start = performance.now();
    for (let k = 0; k < options.updates; k++) {
      const t = performance.now();
      timeline.update(view(conversationOf(k), percentOf(k)));
      each.push(performance.now() - t);
    }
    const total = performance.now() - start;
    timeline.dispose();
    return { total, worst: Math.max(...each) };
  };

  const cases: Record<string, () => { total: number; worst?: number }> = {
    [`first render of ${options.messages} messages`]: () => ({ total: firstRender() }),
    [`${options.updates} updates, one row changes (upload progress)`]: () =>
      updates(
        () => 'c',
        (k) => k + 1,
      ),
    [`${options.updates} updates, no row changes (typing, presence)`]: () =>
      updates(
        () => 'c',
        () => 0,
      ),
    [`${options.updates} updates rebuilding every row`]: () =>
      // A new conversation id makes the timeline forget its cached rows: every update then
      // builds all of them, as a list without the cache would.
      updates(
        (k) => `c${k}`,
        (k) => k + 1,
      ),
  };

  const names = Object.keys(cases).filter((name) => name.includes(options.only ?? ''));
  for (const name of names) cases[name]!(); // warm up the optimising compiler
  const samples = new Map<string, { total: number; worst?: number }[]>(names.map((n) => [n, []]));
  for (let round = 0; round < options.rounds; round++) {
    for (const name of names) samples.get(name)!.push(cases[name]!());
  }

  const median = <T extends { total: number }>(xs: T[]) =>
    [...xs].sort((a, b) => a.total - b.total)[Math.floor(xs.length / 2)]!;
  const figures = names.map((name): BenchFigure => {
    const m = median(samples.get(name)!);
    const figure: BenchFigure = { name, ms: m.total };
    if (m.worst !== undefined) {
      figure.perUpdate = m.total / options.updates;
      figure.worst = m.worst;
    }
    return figure;
  });

  const timeline = mount();
  timeline.update(view('c', 0));
  const elements = timeline.element.getElementsByTagName('*').length;
  timeline.dispose();
  return {
    engine: navigator.userAgent,
    messages: messages.length,
    rows: rows.length,
    elements,
    figures,
  };
}

declare global {
  interface Window {
    runTimelineBench: (options: BenchOptions) => BenchResult;
  }
}
window.runTimelineBench = run;
