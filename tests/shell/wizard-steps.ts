// Page-side steps through the wizard for the real-shell scripts that run after `pageHelpers`
// (page-helpers.ts): an Xtream Codes server and one fallback (none when null) typed in from the
// welcome step, a playlist run from the type step, and what the failure views show.
export const WIZARD_STEPS = String.raw`
const chooseSource = async (name) => {
  [...document.querySelectorAll('.wizard-type-card')].find((c) => c.textContent.includes(name)).click();
  await press('Next');
};
const typeXtreamDetails = async (server, fallback, user, password) => {
  await until('the welcome step', () => document.querySelector('.wizard-welcome'));
  await press('Get Started');
  await chooseSource('Xtream Codes');
  await until('the server field', () => document.querySelector('#wiz-server'));
  type('#wiz-server', server);
  if (fallback !== null) {
    await press('+ Add fallback URL');
    await until('the fallback field', () => document.querySelector('#wiz-fallback-0'));
    type('#wiz-fallback-0', fallback);
  }
  type('#wiz-username', user);
  type('#wiz-password', password);
};
const testRows = () => [...document.querySelectorAll('.wizard-test-row')].map((r) => r.innerText.replace(/\s+/g, ' ').trim());
const failureView = () => [...document.querySelectorAll('.wizard-loading h2')].find((h) => h.textContent === 'Something went wrong');
// From the details step, with the theme step between it and the run on the first run.
const runPlaylist = async (url, ms) => {
  await until('the playlist field', () => document.querySelector('#wiz-playlist'));
  type('#wiz-playlist', url);
  await press('Next');
  await press('Next');
  await until('the failure view', failureView, ms);
  return {
    error: document.querySelector('.wizard-error-text').textContent,
    buttons: [...document.querySelectorAll('.wizard-loading button')].map((b) => b.textContent),
  };
};
`;
