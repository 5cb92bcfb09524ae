// A channel logo: loaded lazily, decoded off the main path, and gone without a trace
// (no broken-image icon, no space) when it fails to load.
import { memo, type SyntheticEvent } from 'react';

export interface LazyImageProps {
  src?: string | null;
  alt?: string;
  className?: string;
}

function hide(event: SyntheticEvent<HTMLImageElement>): void {
  event.currentTarget.style.display = 'none';
}

function LazyImageInner({ src, alt = '', className }: LazyImageProps) {
  if (!src) return null;
  // Keyed by the source: a new logo gets a fresh element, so one that failed before is not left hidden.
  return <img key={src} src={src} alt={alt} className={className} loading="lazy" decoding="async" onError={hide} />;
}

export const LazyImage = memo(LazyImageInner);
export default LazyImage;
