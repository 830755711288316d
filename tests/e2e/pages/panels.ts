// Test-only entry page: builds the panels around a conversation with the states a spec
// hands in and records every action they call, so a test can drive them in Chromium.
// Bundled by testPages.ts when its test runs; never part of dist/.

import {
  ConversationHeader,
  DetailsStrip,
  MembersCard,
  openImageViewer,
  SharedFilesCard,
  type DetailsStripState,
  type HeaderState,
  type MembersState,
  type SharedFilesView,
} from '../../../client/conversations/panels';
import type { SharedFile } from '../../../client/files/attachments';

const PALETTE = [
  { id: 'red', label: 'Red' },
  { id: 'green', label: 'Green' },
  { id: 'navy', label: 'Navy' },
];

export interface PanelsHarness {
  calls: string[];
  header(state: HeaderState): void;
  members(state: MembersState): void;
  shared(view: Omit<SharedFilesView, 'names'> & { names: [string, string][] }): void;
  strip(state: DetailsStripState): void;
  /** Opens the viewer for `file`; its bytes are the given data URL's, or none. */
  viewer(file: SharedFile, dataUrl: string | null): void;
  /** Object addresses the page made, to check they are released. */
  addresses: string[];
}

declare global {
  interface Window {
    panels: PanelsHarness;
  }
}

const calls: string[] = [];
const header = new ConversationHeader(PALETTE, {
  onInvite: () => calls.push('invite'),
  onDelete: () => calls.push('delete'),
  onCall: () => calls.push('call'),
  onPickMark: (id) => calls.push(`mark:${id ?? 'none'}`),
});
const members = new MembersCard({
  onRemove: (m) => calls.push(`remove:${m.userId}`),
  onLeave: () => calls.push('leave'),
});
const shared = new SharedFilesCard({
  onSelect: (f) => calls.push(`select:${f.id}`),
  onPreview: (f) => calls.push(`preview:${f.id}`),
  onDownload: (f) => calls.push(`download:${f.id}`),
  onDelete: (f) => calls.push(`delete:${f.id}`),
  onShowOlder: () => calls.push('older'),
  onRetry: () => calls.push('retry'),
});
const strip = new DetailsStrip(() => calls.push('unfold'));
const outside = document.createElement('p');
outside.textContent = 'outside';
outside.id = 'outside';
document.body.append(header.element, members.element, shared.element, strip.element, outside);

const addresses: string[] = [];
const create = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob: Blob | MediaSource) => {
  const address = create(blob);
  addresses.push(address);
  return address;
};

window.panels = {
  calls,
  addresses,
  header: (state) => header.update(state),
  members: (state) => members.update(state),
  shared: (view) => shared.update({ ...view, names: new Map(view.names) }),
  strip: (state) => strip.update(state),
  viewer(file, dataUrl) {
    openImageViewer(file, {
      fetch: async () => (dataUrl ? (await fetch(dataUrl)).blob() : null),
      onDownload: () => calls.push(`viewer-download:${file.id}`),
    });
  },
};
