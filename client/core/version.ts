// The program's version, shown in the application header and in the privacy and terms
// text. Kept equal to package.json's version (a unit test checks it).
export const APP_VERSION = '0.1.2';
