// The mail fish: a small flying fish that leaps from the Send button and swims out of the
// window on the right when a message has been queued. Pure decoration: it never catches
// the pointer, is hidden from assistive technology, and is not played at all for a user
// who asked the system for less motion.
//
//   const fish = new MailFish();
//   fish.play(sendButton);      // after a message was queued
//   fish.dispose();             // cancels every fish still in flight

import { artwork } from '../../core/kit/artwork';

export const FISH_FLIGHT_MS = 1500;
/** How far beyond the window's right edge the flight ends. */
const BEYOND_EDGE_PX = 128;

interface Frame {
  offset: number;
  /** A fraction of the flight length. */
  x: number;
  y: number;
  rotate: number;
  scale: number;
  opacity?: number;
  /** Timing towards the next frame. */
  easing?: string;
}

const FRAMES: readonly Frame[] = [
  { offset: 0, x: 0, y: 0, rotate: 0, scale: 0.3, opacity: 0, easing: 'linear' },
  { offset: 0.12, x: 0, y: -36, rotate: 0, scale: 1, opacity: 1, easing: 'ease-in-out' },
  { offset: 0.45, x: 0, y: -44, rotate: 360, scale: 1, easing: 'ease-in' },
  { offset: 0.62, x: 0.2, y: -62, rotate: 350, scale: 1, easing: 'linear' },
  { offset: 0.78, x: 0.5, y: -46, rotate: 368, scale: 1, easing: 'linear' },
  { offset: 1, x: 1, y: -72, rotate: 352, scale: 1, opacity: 1 },
];

/** The key frames of a flight `length` pixels long, relative to the start point. */
export function fishKeyframes(length: number): Keyframe[] {
  return FRAMES.map((f) => {
    const frame: Keyframe = {
      offset: f.offset,
      // The picture is centred on the start point first, then moved from there.
      transform: `translate(-50%, -50%) translate(${f.x * length}px, ${f.y}px) rotate(${f.rotate}deg) scale(${f.scale})`,
    };
    if (f.opacity !== undefined) frame.opacity = f.opacity;
    if (f.easing !== undefined) frame.easing = f.easing;
    return frame;
  });
}

export class MailFish {
  private readonly flights = new Set<Animation>();
  private disposed = false;

  /** Starts a fish at the centre of `from`; nothing happens when less motion is wanted. */
  play(from: Element): void {
    if (this.disposed) return;
    if (window.matchMedia('(prefers-reduced-motion: reduce)').matches) return;
    const box = from.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const length = window.innerWidth - x + BEYOND_EDGE_PX;

    const fish = document.createElement('img');
    fish.className = 'mail-fish';
    fish.src = artwork.mailFish;
    fish.alt = '';
    fish.setAttribute('aria-hidden', 'true');
    fish.style.left = `${x}px`;
    fish.style.top = `${y}px`;
    document.body.appendChild(fish);

    const flight = fish.animate(fishKeyframes(length), {
      duration: FISH_FLIGHT_MS,
      easing: 'linear',
      fill: 'forwards',
    });
    this.flights.add(flight);
    const land = () => {
      this.flights.delete(flight);
      fish.remove();
    };
    flight.addEventListener('finish', land);
    flight.addEventListener('cancel', land);
  }

  dispose(): void {
    this.disposed = true;
    for (const flight of [...this.flights]) flight.cancel();
    this.flights.clear();
  }
}
