// The application header bar and the mail fish of the send animation.

export { AppHeader, PRODUCT_NAME, type AppHeaderState } from './appHeader';
export { FISH_FLIGHT_MS, fishKeyframes, MailFish } from './mailFish';
