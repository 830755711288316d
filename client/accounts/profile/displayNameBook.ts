// The names of the people the signed-in user talks to, for the chat screen: what the
// device kept from earlier runs at once, then whatever the screen asks for that it does
// not know yet, fetched in the background and kept on the device.

import { fetchDisplayNames } from '../profileService';
import { ProfileCopies } from './deviceCopies';

export interface DisplayNameBookOptions {
  /** Called after names were added, to render (not after dispose). */
  onChange?: () => void;
  copies?: ProfileCopies;
  fetch?: (userIds: readonly string[]) => Promise<Map<string, string> | null>;
}

export class DisplayNameBook {
  private readonly known: Map<string, string>;
  private readonly asked = new Set<string>();
  private readonly copies: ProfileCopies;
  private readonly fetch: (userIds: readonly string[]) => Promise<Map<string, string> | null>;
  private onChange: (() => void) | null;

  constructor(userId: string, options: DisplayNameBookOptions = {}) {
    this.copies = options.copies ?? new ProfileCopies(userId);
    this.fetch = options.fetch ?? fetchDisplayNames;
    this.onChange = options.onChange ?? null;
    this.known = this.copies.names();
  }

  /** Every name known, by user id. */
  get names(): ReadonlyMap<string, string> {
    return this.known;
  }

  nameOf(userId: string): string | undefined {
    return this.known.get(userId);
  }

  /**
   * Fetches the names of those of `userIds` not known yet and not already asked for;
   * on success adds them, keeps them on the device and calls `onChange`. A failure keeps
   * what is known (and lets a later call ask again).
   */
  async fetchMissing(userIds: readonly string[]): Promise<void> {
    const wanted = [...new Set(userIds)].filter((id) => !this.known.has(id) && !this.asked.has(id));
    if (wanted.length === 0) return;
    for (const id of wanted) this.asked.add(id);
    const found = await this.fetch(wanted);
    for (const id of wanted) this.asked.delete(id);
    if (found === null || this.onChange === null) return;
    let added = false;
    for (const [id, name] of found) {
      if (this.known.get(id) === name) continue;
      this.known.set(id, name);
      added = true;
    }
    if (!added) return;
    this.copies.setNames(this.known);
    this.onChange();
  }

  /** Stops rendering; answers still under way are dropped. */
  dispose(): void {
    this.onChange = null;
  }
}
