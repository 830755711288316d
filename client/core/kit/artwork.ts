// The product's pictures, rendered at build time from the drawings in assets/artwork/.
// The build gives each a content-hashed name under /assets/.

import logo from '@artwork/velmoraTessivo-logo.webp';
import headerCompass from '@artwork/l-compass-132.webp';
import timelineChart from '@artwork/chatbox-cut-image.webp';
import mailFish from '@artwork/cloudFish-mailer.webp';
import privacy from '@artwork/privacyandterms-icon.png';

export const artwork = {
  /** The product logo (sign-in card, application header). */
  logo,
  /** The small compass of the application header. */
  headerCompass,
  /** The sea chart in the timeline's top-right corner. */
  timelineChart,
  /** The flying fish of the send animation. */
  mailFish,
  /** The picture on the privacy & terms button. */
  privacy,
} as const;
