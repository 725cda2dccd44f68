import { useEffect, useState, type FormEvent } from 'react';
import { QRCodeSVG } from 'qrcode.react';
import { openInviteMail, sendBeside } from '../bridge';
import { translate } from '../language';
import { shapeTyped } from '../shared';
import { codeDigits, countdownParts } from './standing';
import type { Run } from '../api';
import type { Snapshot } from '../types/snapshot';
import type { PairingOffer } from '../types/devices';

export interface PairingDialogProps {
  data: Snapshot;
  busy: boolean;
  run: Run;
}


const SEARCH_PAUSE_MS = 4000;

function CodeField(props: { label: string; value: string; onChange: (digits: string) => void }) {
  return (
    <label>
      <span>{props.label}</span>
      <input
        required
        inputMode="numeric"
        autoComplete="off"
        maxLength={8}
        pattern="[0-9]{8}"
        value={props.value}
        onChange={(event) => props.onChange(shapeTyped(event.target, codeDigits))}
      />
    </label>
  );
}

function seconds(data: Snapshot): number {
  return data.pairing?.open_seconds ?? 0;
}

// The holder side: opens a code, counts it down and answers the device that proved it.
function HolderForm({ data, busy, run }: PairingDialogProps) {
  const pairing = data.pairing;
  const [left, setLeft] = useState(() => seconds(data));
  const [copied, setCopied] = useState(false);
  const internetAddress = (data.internet_address as string | null | undefined) ?? null;
  const send = (request: Parameters<Run>[0]) => void run(request).catch(() => {});

  useEffect(() => {
    const open = pairing?.open_seconds ?? null;
    if (open === null || pairing?.pending) {
      setLeft(open ?? 0);
      return;
    }
    const deadline = Date.now() + open * 1000;
    setLeft(open);
    const timer = window.setInterval(() => {
      setLeft(Math.max(0, Math.ceil((deadline - Date.now()) / 1000)));
    }, 1000);
    return () => window.clearInterval(timer);
  }, [pairing]);

  let body;
  if (!data.can_invite) {
    body = <p>{translate('Dodawanie urządzeń rozpocznij na komputerze, na którym utworzono dziennik.')}</p>;
  } else if (pairing?.pending) {
    body = (
      <>
        <p>
          <strong>{pairing.pending.device.name}</strong> {translate('podało poprawny kod i prosi o dostęp do dziennika.')}
        </p>
        <p className="hint">{translate('Dodanie da mu dostęp do dziennika i możliwość edycji wpisów.')}</p>
        <div className="actions">
          <button type="button" disabled={busy} onClick={() => send({ command: 'answer_pairing', accept: false })}>
            {translate('Odrzuć')}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => send({ command: 'answer_pairing', accept: true })}>
            {translate('Dodaj to urządzenie')}
          </button>
        </div>
      </>
    );
  } else if (pairing?.open_seconds != null && (pairing.attempts_remaining === 0 || left === 0)) {
    body = (
      <>
        <p>
          {left === 0
            ? translate('Kod wygasł. Pokaż nowy, aby dokończyć parowanie.')
            : translate('Wykorzystano limit prób. Pokaż nowy kod.')}
        </p>
        <div className="actions">
          <button type="button" className="primary" disabled={busy} onClick={() => send({ command: 'open_pairing' })}>
            {translate('Pokaż nowy kod')}
          </button>
          <button type="button" disabled={busy} onClick={() => send({ command: 'close_pairing' })}>
            {translate('Anuluj parowanie')}
          </button>
        </div>
      </>
    );
  } else if (pairing?.open_seconds != null) {
    const { minutes, rest } = countdownParts(left);
    body = (
      <>
        <p>
          {translate('Na drugim urządzeniu wybierz')} <strong>{data.device?.name}</strong> {translate('i wpisz ten kod:')}
        </p>
        <ol className="pairing-steps" aria-label={translate('Etapy parowania')}>
          <li aria-current="step">{translate('Wpisz kod')}</li>
          <li>{translate('Zatwierdź tutaj')}</li>
        </ol>
        <p className="pairing-code mono" aria-label={translate('Kod parowania')}>
          {pairing.code}
        </p>
        {pairing.code && (
          <details className="pairing-qr">
            <summary>{translate('Pokaż kod QR')}</summary>
            <QRCodeSVG
              value={pairing.code}
              size={160}
              marginSize={4}
              level="L"
              fgColor="#000000"
              bgColor="#ffffff"
              title={translate('Kod parowania w formie QR')}
            />
            <p className="hint">{translate('Ten sam kod, gotowy do zeskanowania.')}</p>
          </details>
        )}
        <p className="hint" role="timer">
          {left > 0
            ? translate('Ważny jeszcze {0} min {1} s. Potem zatwierdzisz urządzenie tutaj.', { 0: minutes, 1: rest })
            : translate('Kod wygasł.')}
        </p>
        <details className="pairing-internet">
          <summary>{translate('Przez Internet')}</summary>
          {internetAddress ? (
            <>
              <p className="hint">{translate('Wyślij zaproszenie e-mailem, a kod podaj inną drogą — np. przez telefon.')}</p>
              <button
                type="button"
                onClick={() => void navigator.clipboard.writeText(internetAddress).then(() => setCopied(true), () => {})}
              >
                {copied ? translate('Skopiowano') : translate('Kopiuj zaproszenie')}
              </button>{' '}
              <button type="button" onClick={() => void openInviteMail(internetAddress, data.logbook ?? '').catch(() => {})}>
                {translate('E-mail')}
              </button>
            </>
          ) : (
            <p className="hint">{translate('Żeby zaprosić komputer spoza tej sieci, włącz Internet w synchronizacji.')}</p>
          )}
        </details>
        <button type="button" disabled={busy} onClick={() => send({ command: 'close_pairing' })}>
          {translate('Anuluj parowanie')}
        </button>
      </>
    );
  } else {
    body = (
      <>
        <p>{translate('Otwórz vantrel na drugim urządzeniu — w tej samej sieci albo przez Internet.')}</p>
        <button type="button" className="primary" disabled={busy} onClick={() => send({ command: 'open_pairing' })}>
          {translate('Pokaż kod parowania')}
        </button>
      </>
    );
  }

  return (
    <section className="panel pairing-dialog" aria-label={translate('Dodaj urządzenie')}>
      <h2>{translate('Dodaj urządzenie')}</h2>
      {body}
    </section>
  );
}

// The joining side: searches the local network every few seconds and sends the code.
function JoinForm({ data, busy, run }: PairingDialogProps) {
  const pairing = data.pairing;
  const asking = pairing?.asking ?? null;
  const [offers, setOffers] = useState<PairingOffer[]>([]);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState('');
  const [chosen, setChosen] = useState('');
  const [lanCode, setLanCode] = useState('');
  const [internetCode, setInternetCode] = useState('');
  const [invitation, setInvitation] = useState('');

  useEffect(() => {
    if (asking !== null) return;
    let alive = true;
    let timer: number | undefined;
    const search = async () => {
      setSearching(true);
      try {
        const reply = await sendBeside({ command: 'find_pairing' });
        if (!alive) return;
        setOffers(Array.isArray(reply) ? reply : []);
        setSearchError('');
      } catch {
        if (!alive) return;
        setSearchError(translate('Nie udało się wyszukać urządzeń. Sprawdź połączenie z siecią i zaporę.'));
      }
      setSearching(false);
      timer = window.setTimeout(() => void search(), SEARCH_PAUSE_MS);
    };
    void search();
    return () => {
      alive = false;
      if (timer !== undefined) window.clearTimeout(timer);
    };
  }, [asking]);

  const address = chosen || (offers.length === 1 ? offers[0].address : '');
  const offered = offers.some((o) => o.address === address);
  const send = (request: Parameters<Run>[0]) => void run(request).catch(() => {});

  const submitLan = (event: FormEvent) => {
    event.preventDefault();
    if (!address || !offered || lanCode.length < 8) return;
    const code = lanCode;
    setLanCode('');
    send({ command: 'request_pairing', address, code });
  };
  const submitInternet = (event: FormEvent) => {
    event.preventDefault();
    if (invitation.trim() === '' || internetCode.length < 8) return;
    const code = internetCode;
    setInternetCode('');
    send({ command: 'request_pairing', address: invitation.trim(), code });
  };

  const alert = searchError || pairing?.failed || '';
  return (
    <section className="panel pairing-dialog" aria-label={translate('Dołącz do dziennika')}>
      <h2>{translate('Dołącz do dziennika')}</h2>
      <p className="hint">
        {translate('To urządzenie:')} <strong>{data.device?.name}</strong>
      </p>
      {asking !== null ? (
        <p role="status">
          {asking === 'authenticated'
            ? translate('Kod poprawny. Zatwierdź dodanie tego urządzenia na komputerze z dziennikiem.')
            : translate('Sprawdzam kod i łączę z drugim urządzeniem…')}
        </p>
      ) : (
        <>
          <p>
            {translate('Na komputerze z dziennikiem otwórz Urządzenia i wybierz')} <strong>{translate('Pokaż kod parowania')}</strong>.
          </p>
          <p className="hint">{translate('Urządzenia w tej samej sieci pojawią się poniżej.')}</p>
          {offers.length === 0 ? (
            <p role="status">
              {searching
                ? translate('Szukam urządzeń…')
                : translate(
                    'Nie znaleziono urządzeń. Sprawdź, czy kod jest widoczny na drugim komputerze i czy oba są w tej samej sieci.',
                  )}
            </p>
          ) : (
            <form className="pairing-lan" onSubmit={submitLan}>
              <label>
                <span>{translate('Komputer z dziennikiem')}</span>
                <select value={address} onChange={(event) => setChosen(event.target.value)}>
                  <option value="" disabled>
                    {translate('Wybierz urządzenie')}
                  </option>
                  {offers.map((offer) => (
                    <option key={offer.address} value={offer.address}>
                      {offer.name}
                    </option>
                  ))}
                </select>
              </label>
              <CodeField label={translate('Kod z drugiego urządzenia')} value={lanCode} onChange={setLanCode} />
              <button type="submit" className="primary" disabled={busy || lanCode.length < 8 || !offered}>
                {translate('Połącz urządzenia')}
              </button>
            </form>
          )}
          <details className="pairing-internet">
            <summary>{translate('Przez Internet')}</summary>
            <form onSubmit={submitInternet}>
              <label>
                <span>{translate('Zaproszenie')}</span>
                <textarea required rows={3} spellCheck={false} value={invitation} onChange={(e) => setInvitation(e.target.value)} />
              </label>
              <CodeField label={translate('Kod parowania')} value={internetCode} onChange={setInternetCode} />
              <button type="submit" className="primary" disabled={busy || internetCode.length < 8 || invitation.trim() === ''}>
                {translate('Połącz przez Internet')}
              </button>
            </form>
          </details>
        </>
      )}
      <p className="warning" role="alert">
        {alert}
      </p>
    </section>
  );
}

export function PairingDialog(props: PairingDialogProps) {
  return props.data.collection ? <HolderForm {...props} /> : <JoinForm {...props} />;
}
