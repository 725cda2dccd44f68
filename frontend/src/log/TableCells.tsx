// What one row of the contact table shows, column by column, and its confirmation marks.
import type { ReactNode } from 'react';
import { CountryLabel } from '../country/CountryLabel';
import { formatNumber, translate } from '../language';
import { completeContact, contactFields, currentContact, isConfirmed, type Contact } from '../kit/facts';
import { locatorCase, locatorDistance } from '../kit/locator';
import { newsKindLabel } from './tableLogic';
import type { ColumnId } from './tableLayout';
import type { QsoView } from '../types/log';

export const DASH = '—';

export function shownContact(row: QsoView, remembered: Record<string, unknown>): Contact | null {
  const current = currentContact(row);
  if (current) return current;
  if (row.deleted && remembered[row.id]) return completeContact(remembered[row.id]);
  return null;
}

interface Channel {
  letter: string;
  name: string;
  long: string;
  confirmed: boolean;
  waiting: boolean;
}

export function confirmationChannels(contact: Contact, online: string[] | undefined, active: boolean): Channel[] {
  const fields = contactFields(contact);
  const channels: Channel[] = [
    {
      letter: 'Q',
      name: 'QSL',
      long: translate('karta QSL'),
      confirmed: isConfirmed(fields.QSL_RCVD),
      waiting: !isConfirmed(fields.QSL_RCVD) && fields.QSL_SENT === 'Y',
    },
    { letter: 'L', name: 'LoTW', long: 'LoTW', confirmed: isConfirmed(fields.LOTW_QSL_RCVD), waiting: false },
    { letter: 'e', name: 'eQSL', long: 'eQSL', confirmed: isConfirmed(fields.EQSL_QSL_RCVD), waiting: false },
  ];
  if (active) {
    const list = online ?? [];
    channels.push(
      { letter: 'R', name: 'QRZ', long: translate('Logbook QRZ'), confirmed: list.includes('QRZ'), waiting: false },
      { letter: 'P', name: translate('Plik'), long: translate('plik QSL z vantrela'), confirmed: list.includes('Plik'), waiting: false },
    );
  }
  return channels;
}

export function channelSummary(channels: Channel[]): string {
  return channels
    .map((c) => {
      const state = c.confirmed ? translate('potwierdzone') : c.waiting ? translate('moja wysłana, czeka') : translate('brak');
      return `${c.letter} · ${c.long}: ${state}`;
    })
    .join('\n');
}

export function Marks({ channels }: { channels: Channel[] }) {
  return (
    <span className="qsl-marks">
      {channels.map((c) => (
        <span key={c.letter} className={`qsl-mark${c.confirmed ? ' confirmed' : c.waiting ? ' waiting' : ''}`}>
          {c.letter}
        </span>
      ))}
    </span>
  );
}

export interface CellContext {
  myGrid: string;
  news: string[] | undefined;
  marks: ReactNode;
  callButton: ReactNode;
}

// The cell's content and its tooltip (text cells other than the dash carry their text).
export function cellContent(id: ColumnId, contact: Contact | null, context: CellContext): { content: ReactNode; tip?: string; className?: string } {
  if (!contact) {
    if (id === 'time') return { content: translate('Zobacz historię'), tip: translate('Zobacz historię') };
    if (id === 'call') return { content: context.callButton };
    return { content: DASH };
  }
  const fields = contactFields(contact);
  const text = (value: string | undefined) => (value ? { content: value, tip: value } : { content: DASH });
  switch (id) {
    case 'time': {
      const start = contact.start_utc ?? '';
      return {
        content: (
          <>
            {start.slice(0, 10)} <span className="time-part">{start.slice(11, 16)}</span>
          </>
        ),
        tip: start.slice(0, 19).replace('T', ' '),
      };
    }
    case 'call':
      return { content: context.callButton };
    case 'with':
      return text(fields.APP_VANTREL_SWL_WITH);
    case 'country':
      // The label carries its own tooltip and dash.
      return { content: <CountryLabel dxcc={fields.DXCC} country={fields.COUNTRY} /> };
    case 'band':
      return text(contact.band);
    case 'mode':
      return contact.mode ? { content: <span className="badge">{contact.mode}</span>, tip: contact.mode } : { content: DASH };
    case 'reports': {
      if (fields.SWL === 'Y') return text(contact.rst_sent);
      return text(`${contact.rst_sent || DASH}/${contact.rst_rcvd || DASH}`);
    }
    case 'grid':
      return text(contact.gridsquare ? locatorCase(contact.gridsquare) : '');
    case 'distance': {
      if (contact.my_gridsquare) {
        const d = locatorDistance(contact.my_gridsquare, contact.gridsquare);
        return d ? text(formatNumber(d.km)) : { content: DASH };
      }
      const d = locatorDistance(context.myGrid, contact.gridsquare);
      if (!d) return { content: DASH };
      return {
        content: `≈ ${formatNumber(d.km)}`,
        className: 'estimate',
        tip: translate('Od lokatora bieżącej stacji {0} — łączność nie ma zapisanego własnego.', { 0: locatorCase(context.myGrid) }),
      };
    }
    case 'state':
      return text(fields.STATE);
    case 'county':
      return text(fields.CNTY);
    case 'references': {
      const list = (contact.references ?? []).map((r) =>
        r.side === 'local' ? translate('Moja {0}: {1}', { 0: r.program, 1: r.code }) : `${r.program}: ${r.code}`,
      );
      return text(list.join(' · '));
    }
    case 'news': {
      const kinds = context.news ?? [];
      if (kinds.length === 0) return { content: '' };
      const labels = kinds.map(newsKindLabel);
      return { content: `★ ${labels.join(' ')}`, tip: translate('Nowość: {0}', { 0: labels.join(', ') }) };
    }
    case 'confirmations':
      return { content: context.marks };
    case 'note':
      return contact.comment ? { content: contact.comment, tip: contact.comment } : { content: '' };
  }
}
