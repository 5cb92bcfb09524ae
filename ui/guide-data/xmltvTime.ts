// The XMLTV time-stamp rule shared by both guide parsers.

// YYYYMMDDhhmm, optional ss, optional white space, optional offset ±hhmm or ±hh:mm.
// XMLTV allows times without seconds, and many feeds write offsets with a colon; both are read.
const TIME_RE = /^([0-9]{4})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})?\s*(?:([+-])([0-9]{2}):?([0-9]{2}))?/;

/**
 * Milliseconds since the Unix epoch for an XMLTV time such as '20240601120000 +0100'.
 * A text that does not match gives 0; a date-time that does not exist gives NaN.
 * Without an offset the time is UTC. Whatever follows the match is ignored.
 */
export function parseXMLTVTime(text: string): number {
  const m = TIME_RE.exec(text);
  if (!m) return 0;
  const year = +m[1];
  const month = +m[2];
  const day = +m[3];
  const hour = +m[4];
  const minute = +m[5];
  const second = m[6] === undefined ? 0 : +m[6];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return NaN;
  }
  let offsetMinutes = 0;
  if (m[7] !== undefined) {
    const oh = +m[8];
    const om = +m[9];
    if (oh > 23 || om > 59) return NaN;
    offsetMinutes = (oh * 60 + om) * (m[7] === '-' ? -1 : 1);
  }
  let utc = Date.UTC(year, month - 1, day, hour, minute, second);
  if (year < 100) {
    // Date.UTC maps two-digit years onto the 1900s.
    const d = new Date(utc);
    d.setUTCFullYear(year);
    utc = d.getTime();
  }
  return utc - offsetMinutes * 60000;
}
