// The signed-in user's own name and picture while the chat screen is mounted: shown from
// the device at once, brought up to date from the server, and the picture replaced when
// the user picks a new one. The chat screen holds one, renders from `state` whenever
// `onChange` is called, and disposes of it on unmount.

import type { Account } from '../../core/authStatus';
import { showToast } from '../../core/kit';
import { checkAvatarPicture, prepareAvatar } from '../../files/images';
import { ProfileCopies } from '../profile/deviceCopies';
import {
  getProfile,
  pictureForDisplay,
  uploadPicture,
  type ProfileRecord,
  type UploadedPicture,
} from '../profileService';
import type { OpResult } from '../../core/opResult';

export const OWN_PROFILE_TEXT = {
  unreadable: "Couldn't read that picture. Try another one.",
  updated: 'Profile picture updated.',
  needsConnection: 'Changing your picture needs a connection.',
} as const;

export interface OwnProfileState {
  name: string | null;
  /** The picture's object path as last recorded, or null. */
  avatarPath: string | null;
  /** An object address of the picture being shown, or null. */
  pictureUrl: string | null;
  uploading: boolean;
}

/** What the profile needs from outside; the program's own by default. */
export interface OwnProfileDeps {
  copies: ProfileCopies;
  getProfile(userId: string): Promise<OpResult<ProfileRecord>>;
  pictureForDisplay(userId: string, path: string): Promise<Blob | null>;
  prepareAvatar(file: Blob): Promise<Blob | null>;
  uploadPicture(
    userId: string,
    picture: Blob,
    previousPath: string | null,
  ): Promise<OpResult<UploadedPicture>>;
  toast(message: string, type: 'info' | 'success' | 'error'): void;
}

export class OwnProfile {
  readonly state: OwnProfileState;
  private readonly deps: OwnProfileDeps;
  private fetching: string | null = null;
  private disposed = false;

  constructor(
    private readonly account: Account,
    private readonly onChange: () => void,
    deps: Partial<OwnProfileDeps> = {},
  ) {
    this.deps = {
      copies: deps.copies ?? new ProfileCopies(account.userId),
      getProfile: deps.getProfile ?? getProfile,
      pictureForDisplay: deps.pictureForDisplay ?? pictureForDisplay,
      prepareAvatar: deps.prepareAvatar ?? prepareAvatar,
      uploadPicture: deps.uploadPicture ?? uploadPicture,
      toast: deps.toast ?? ((message, type) => void showToast(message, type)),
    };
    const { copies } = this.deps;
    this.state = {
      name: copies.name(),
      avatarPath: copies.avatarPath(),
      pictureUrl: null,
      uploading: false,
    };
  }

  /** Shows what the device kept (unless shown already), then loads the profile. */
  async load(): Promise<void> {
    const { state } = this;
    if (state.avatarPath !== null && state.pictureUrl === null)
      void this.showPicture(state.avatarPath);
    const result = await this.deps.getProfile(this.account.userId);
    // A failure keeps what the device had, silently.
    if (this.disposed || !result.ok) return;
    const profile = result.value;
    state.name = profile.display_name;
    this.deps.copies.setName(profile.display_name);
    const path = profile.avatar_path;
    // An upload under way decides the path itself; a picture already shown for the same
    // path needs no second download.
    if (!state.uploading && !(path === state.avatarPath && state.pictureUrl !== null)) {
      state.avatarPath = path;
      this.deps.copies.setAvatarPath(path);
      if (path === null) this.setPicture(null);
      else void this.showPicture(path);
    }
    this.onChange();
  }

  /** The card's button was pressed while the picture cannot be changed. */
  pictureUnavailable(online: boolean): void {
    if (!online) this.deps.toast(OWN_PROFILE_TEXT.needsConnection, 'info');
  }

  /** Makes the picked file the profile picture, saying how it went. */
  async pick(file: File): Promise<void> {
    const { state } = this;
    if (state.uploading) return;
    const problem = checkAvatarPicture(file);
    if (problem !== null) {
      this.deps.toast(problem, 'error');
      return;
    }
    state.uploading = true;
    this.onChange();
    try {
      const picture = await this.deps.prepareAvatar(file);
      if (picture === null) {
        this.deps.toast(OWN_PROFILE_TEXT.unreadable, 'error');
        return;
      }
      const result = await this.deps.uploadPicture(this.account.userId, picture, state.avatarPath);
      if (!result.ok) {
        this.deps.toast(result.message, 'error');
        return;
      }
      // The server points at the new picture now, shown or not.
      state.avatarPath = result.value.path;
      this.deps.copies.setAvatarPath(result.value.path);
      if (!this.disposed) this.setPicture(result.value.picture);
      this.deps.toast(OWN_PROFILE_TEXT.updated, 'success');
    } finally {
      state.uploading = false;
      if (!this.disposed) this.onChange();
    }
  }

  dispose(): void {
    this.disposed = true;
    this.setPicture(null);
  }

  /** Fetches the picture at `path` for display, once at a time per path. */
  private async showPicture(path: string): Promise<void> {
    if (this.fetching === path) return;
    this.fetching = path;
    const blob = await this.deps.pictureForDisplay(this.account.userId, path);
    if (this.fetching === path) this.fetching = null;
    if (this.disposed || blob === null || this.state.avatarPath !== path) return;
    this.setPicture(blob);
    this.onChange();
  }

  /** Shows `picture` (null: none), releasing the address of the one shown before. */
  private setPicture(picture: Blob | null): void {
    if (this.state.pictureUrl !== null) URL.revokeObjectURL(this.state.pictureUrl);
    this.state.pictureUrl = picture === null ? null : URL.createObjectURL(picture);
  }
}
