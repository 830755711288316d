// Lightness shifts in the OKLCH space, so a lighter or darker shade of a palette colour keeps
// its hue and looks evenly spaced from its neighbours, which an sRGB mix does not. The
// result is written as sRGB: the desktop host's engine (Chromium 102) predates oklch() in
// CSS. Formulas: Björn Ottosson, "A perceptual color space for image processing" (2020).

export interface Oklch {
  /** Perceptual lightness, 0 (black) to 1 (white). */
  l: number;
  c: number;
  /** Hue angle in radians. */
  h: number;
}

/** Bounds that keep a shifted shade from vanishing into black or white. */
export const MIN_LIGHTNESS = 0.2;
export const MAX_LIGHTNESS = 0.97;

const toLinear = (v: number) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
const toGamma = (v: number) => (v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055);

/** "#rrggbb" → OKLCH. */
export function hexToOklch(hex: string): Oklch {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!match) throw new Error(`not a colour: ${hex}`);
  const [r, g, b] = [match[1]!, match[2]!, match[3]!].map((x) => toLinear(parseInt(x, 16) / 255));
  const l = Math.cbrt(0.4122214708 * r! + 0.5363325363 * g! + 0.0514459929 * b!);
  const m = Math.cbrt(0.2119034982 * r! + 0.6806995451 * g! + 0.1073969566 * b!);
  const s = Math.cbrt(0.0883024619 * r! + 0.2817188376 * g! + 0.6299787005 * b!);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  return { l: L, c: Math.hypot(A, B), h: Math.atan2(B, A) };
}

/** OKLCH → sRGB channels 0–255, clipped to the sRGB gamut. */
export function oklchToRgb({ l: L, c, h }: Oklch): [number, number, number] {
  const A = c * Math.cos(h);
  const B = c * Math.sin(h);
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const linear = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
  const channel = (v: number) => Math.round(Math.min(1, Math.max(0, toGamma(v))) * 255);
  return [channel(linear[0]!), channel(linear[1]!), channel(linear[2]!)];
}

/** The colour with its lightness moved by `shift` and kept within the bounds above. */
export function shiftLightness(hex: string, shift: number): Oklch {
  const colour = hexToOklch(hex);
  return { ...colour, l: Math.min(MAX_LIGHTNESS, Math.max(MIN_LIGHTNESS, colour.l + shift)) };
}
