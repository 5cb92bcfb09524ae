// Fixed facts about the application that the About tab shows. The page keeps its own
// copies instead of asking the shell; the version must match the build's version.
export const APP_NAME = 'Velmora';
export const APP_VERSION = '0.5.9';
/** The product's web site (root URL); the About tab links to it by its host name. */
export const WEBSITE_URL = 'https://velmora.app/';

export function websiteHost(url: string = WEBSITE_URL): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}
