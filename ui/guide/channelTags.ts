// Class of a quality-tag chip: "channel-tag-" and the tag lower-cased with everything but
// a–z and 0–9 removed (HD → channel-tag-hd, Multi-Sub → channel-tag-multisub).
export function channelTagClass(tag: string): string {
  return 'channel-tag-' + tag.toLowerCase().replace(/[^a-z0-9]/g, '');
}
