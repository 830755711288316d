// A seeded generator of chat messages as small crews write them: mostly short replies
// and sentences, some with emphasis, inline code and addresses, and now and then a
// list, a quoted reply or a code block. The same seed always gives the same corpus, so
// runs on different days compare.

/** mulberry32: small, fast and good enough to pick words. */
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

const REPLIES = [
  'ok',
  'ok 👍',
  'thanks!',
  'Thanks, got it.',
  'on my way',
  'yes',
  'no',
  'sure',
  'lol',
  'brb',
  'see you at 5',
  'no worries',
  'copy that',
  'roger',
  'will do',
  'sounds good',
  'nice!',
  '+1',
  'done ✅',
  'one sec',
  'agreed',
  'not yet',
  'back online',
  'link is down again 😩',
  'hmm',
  'good morning all',
  'night!',
  'Perfect.',
  'can you check?',
  'on it',
  'what time?',
  'ETA 20 min',
];

const WORDS = (
  'the a to and of we is it for on in that this have be at with can will you not are was ' +
  'check link satellite signal weather deck crew report engine generator fuel water tank ' +
  'update battery log shift watch meeting tomorrow today later morning evening photo file ' +
  'upload download message queue outbox connection slow again works fine after before ' +
  'restart server laptop phone port starboard bridge galley storage inventory list ' +
  'sensor reading pressure temperature wind knots heading course position noon team ' +
  'everyone please thanks quick question about the new schedule is posted already ' +
  'café naïve señor Zürich Ålesund Tromsø straße'
).split(' ');

const CODE_WORDS = [
  'npm ci',
  'git pull',
  'ls -la',
  'systemctl status',
  'ping 8.8.8.8',
  'df -h',
  'tail -f log',
  'uptime',
];
const IDENTIFIERS = [
  'retry_count',
  'max_size',
  'fuel_level',
  'last_seen',
  'user_id',
  'is_online',
  'snake_case',
];
const HOSTS = [
  'example.com',
  'docs.example.org',
  'weather.example.net',
  'github.com',
  'en.wikipedia.org',
  'intranet.local',
];
const PATHS = [
  '',
  '/',
  '/report',
  '/wiki/Beaufort_scale',
  '/forecast?lat=62.5&lon=6.1',
  '/issues/1234',
  '/a/b/c.html#top',
  '/wiki/Tide_(disambiguation)',
];
const LANGUAGES = ['', 'sh', 'json', 'python', 'js', 'sql', 'yaml', 'c++'];

const CODE_LINES = [
  'sudo systemctl restart tessivo',
  'const retries = Math.min(5, attempts + 1);',
  '  "status": "ok",',
  'SELECT id, created_at FROM messages WHERE conversation_id = $1 ORDER BY created_at DESC LIMIT 50;',
  'for f in *.log; do gzip "$f"; done',
  'if (queue.length > 0) {',
  '  await drain(queue);',
  '}',
  'def heading(a, b):',
  '    return (b - a + 360) % 360',
  'ping -c 4 10.0.0.1',
  'journalctl -u link-monitor --since "1 hour ago"',
  '# TODO: check the antenna alignment',
  'key: value',
  '',
];

export function chatCorpus(count: number, seed = 42): string[] {
  const r = random(seed);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(r() * list.length)]!;
  const chance = (p: number) => r() < p;

  const url = () => `http${chance(0.85) ? 's' : ''}://${pick(HOSTS)}${pick(PATHS)}`;
  const word = (): string => {
    const x = r();
    if (x < 0.025) return `*${pick(WORDS)}*`;
    if (x < 0.045) return `**${pick(WORDS)}**`;
    if (x < 0.055) return `_${pick(WORDS)}_`;
    if (x < 0.06) return `~~${pick(WORDS)}~~`;
    if (x < 0.075) return '`' + pick(chance(0.5) ? CODE_WORDS : IDENTIFIERS) + '`';
    if (x < 0.085) return pick(IDENTIFIERS);
    if (x < 0.097) return chance(0.2) ? `(${url()})` : url();
    if (x < 0.11) return String(Math.floor(r() * 2000));
    return pick(WORDS);
  };
  const sentence = (min: number, max: number): string => {
    const n = min + Math.floor(r() * (max - min + 1));
    const words: string[] = [];
    for (let k = 0; k < n; k++) words.push(word());
    const s = words.join(' ');
    return s[0]!.toUpperCase() + s.slice(1) + pick(['.', '.', '.', '!', '?', '', ' 🙂', '...']);
  };

  const message = (): string => {
    const x = r();
    if (x < 0.3) return pick(REPLIES);
    if (x < 0.72) return sentence(4, 24);
    if (x < 0.8) {
      const lines: string[] = [];
      for (let k = 1 + Math.floor(r() * 3); k >= 0; k--) lines.push(sentence(3, 14));
      return lines.join(chance(0.5) ? '\n' : '\n\n');
    }
    if (x < 0.87) {
      const ordered = chance(0.4);
      const items: string[] = [];
      const n = 2 + Math.floor(r() * 4);
      for (let k = 1; k <= n; k++)
        items.push(`${ordered ? `${k}.` : pick(['-', '-', '*'])} ${sentence(2, 10)}`);
      return (chance(0.5) ? sentence(3, 8) + '\n' : '') + items.join('\n');
    }
    if (x < 0.93) {
      const lines: string[] = [];
      for (let k = 2 + Math.floor(r() * 18); k > 0; k--) lines.push(pick(CODE_LINES));
      const before = chance(0.6) ? sentence(3, 10) + '\n' : '';
      return `${before}\`\`\`${pick(LANGUAGES)}\n${lines.join('\n')}\n\`\`\``;
    }
    if (x < 0.97)
      return `> ${sentence(4, 14)}\n${chance(0.5) ? '> ' + sentence(2, 8) + '\n' : ''}\n${sentence(2, 12)}`;
    return `${sentence(2, 6)} ${url()} and ${url()}${pick(['.', ',', ')', ''])}`;
  };

  const out: string[] = [];
  for (let k = 0; k < count; k++) out.push(message());
  return out;
}
