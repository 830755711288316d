// The links the product is meant to keep working on, as the link emulator
// (bench/upload/linkemu.py) plays them. Rates are bit/s; loss is per packet and direction.

export interface LinkProfile {
  name: string;
  /** Round trip in ms; the emulator delays each direction by half of it. */
  rttMs: number;
  /** Server to client. */
  downRate: number;
  /** Client to server. */
  upRate: number;
  loss: number;
  /** The modem's buffer, in ms of the link's time: packets beyond it are dropped. */
  queueMs: number;
  /** Bursts of heavier loss at a fixed period (satellite handovers). */
  bursts?: { everyS: number; forS: number; loss: number };
}

export const PROFILES = {
  /** Geostationary VSAT: a long round trip and a narrow way back. */
  geo: {
    name: 'GEO VSAT',
    rttMs: 600,
    downRate: 512_000,
    upRate: 128_000,
    loss: 0.01,
    queueMs: 1000,
  },
  /** Inmarsat BGAN class: a handheld terminal's shared 128 kbit/s. */
  bgan: {
    name: 'BGAN',
    rttMs: 650,
    downRate: 128_000,
    upRate: 128_000,
    loss: 0.02,
    queueMs: 1000,
  },
  /** Low orbit: short and fast, but every 15 s a handover loses half the packets for 2 s. */
  leo: {
    name: 'LEO handover',
    rttMs: 40,
    downRate: 10_000_000,
    upRate: 10_000_000,
    loss: 0,
    queueMs: 100,
    bursts: { everyS: 15, forS: 2, loss: 0.5 },
  },
  /** A good link, for setting up before the poor one is switched on. */
  clear: {
    name: 'clear',
    rttMs: 2,
    downRate: 100_000_000,
    upRate: 100_000_000,
    loss: 0,
    queueMs: 100,
  },
} satisfies Record<string, LinkProfile>;

export type ProfileName = keyof typeof PROFILES;

export function isProfileName(name: string): name is ProfileName {
  return Object.hasOwn(PROFILES, name);
}
