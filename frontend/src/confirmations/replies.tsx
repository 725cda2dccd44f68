// Reading the service replies the panels show, and what their receive reports share.
import { useEffect, useRef } from 'react';
import { formatNumber, translate } from '../language';

// A count of a reply, 0 when absent or not a number.
export const countOf = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// A list of a reply, empty when absent or not a list.
export const listOf = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

// The calendar date and the hours and minutes of an instant's RFC 3339 text.
export const dateOf = (instant: string): string => String(instant ?? '').slice(0, 10);
export const timeOf = (instant: string): string => String(instant ?? '').slice(11, 16);

// "{date} {time} UTC · {band} {mode}", the band in lower case.
export const whenText = (start: string, band: string, mode: string): string =>
  `${dateOf(start)} ${timeOf(start)} UTC · ${String(band ?? '').toLowerCase()} ${mode}`;

// False once the component is gone, so that late answers are dropped.
export function useLive(): { readonly current: boolean } {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

// What a download confirmed, after the panel's own lead sentence.
export function ReceiveCounts({
  lead,
  confirmed,
  loose,
  already,
  unpaired,
}: {
  lead: string;
  confirmed: number;
  loose: number;
  already: number;
  unpaired: number;
}) {
  return (
    <p role="status">
      {lead} {translate('Nowe potwierdzenia')}: <b>{formatNumber(confirmed)}</b>
      {loose > 0 && <> ({translate('w tym bez /P: {0}', { 0: formatNumber(loose) })})</>}
      {already > 0 && (
        <>
          {' · '}
          {translate('Już były potwierdzone')}: <b>{formatNumber(already)}</b>
        </>
      )}
      {unpaired > 0 && (
        <>
          {' · '}
          {translate('Bez pary w logu')}: <b>{formatNumber(unpaired)}</b>
        </>
      )}
    </p>
  );
}
