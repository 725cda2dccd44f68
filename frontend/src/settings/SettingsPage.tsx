import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { NetworkSettingsPanel } from '../devices/NetworkSettingsPanel';
import { RecoveryExportPanel } from '../devices/RecoveryExportPanel';
import { QRZ_WEB_NAME } from '../confirmations/qrz';
import { EqslAccountsPanel } from '../confirmations/EqslAccountsPanel';
import { LotwAccountsPanel } from '../confirmations/LotwAccountsPanel';
import { QrzLogbookPanel } from '../confirmations/QrzLogbookPanel';
import { translate } from '../language';
import { LookupAccountsPanel, RigSettingsPanel, WsjtxSettingsPanel } from '../operating/SettingsPanels';
import { ThemeChoice } from './ThemeChoice';
import { UpdateSettings } from './UpdateSettings';
import type { Run } from '../api';
import type { Snapshot, UpdateView } from '../types/snapshot';

export interface SettingsPageProps {
  data: Snapshot;
  disconnected: boolean;
  busy: boolean;
  syncing: boolean;
  run: Run;
  runLocal: Run;
  update: UpdateView | null;
  setUpdateCheck: (enabled: boolean) => void;
  checkNow: () => Promise<unknown>;
}

export interface SettingsSection {
  id: string;
  title: string;
  body: ReactNode;
}

export interface SettingsGroup {
  title: string;
  sections: SettingsSection[];
}

type Candidate = SettingsSection & { when: boolean };

// The page's groups with the sections whose conditions hold; groups left empty are dropped.
export function settingsGroups(props: SettingsPageProps): SettingsGroup[] {
  const { data, disconnected, busy, syncing, run, runLocal } = props;
  const usable = !!data.collection && !disconnected;
  const listener = !!data.listener;
  const online = busy || disconnected;
  const station = String(data.operating?.station_callsign ?? '');
  const groups: Array<{ title: string; sections: Candidate[] }> = [
    {
      title: translate('Usługi internetowe'),
      sections: [
        {
          id: 'settings-lookup',
          title: translate('Uzupełnianie danych'),
          body: <LookupAccountsPanel lookups={data.lookups ?? []} busy={online} run={run} />,
          when: true,
        },
        {
          id: 'settings-qrz-logbook',
          title: translate('Dziennik {0} (potwierdzenia)', { 0: QRZ_WEB_NAME }),
          body: <QrzLogbookPanel busy={online} run={runLocal} station={station} />,
          when: !listener,
        },
        {
          id: 'settings-eqsl',
          title: 'eQSL',
          body: <EqslAccountsPanel busy={online} run={runLocal} station={station} />,
          when: true,
        },
        {
          id: 'settings-lotw',
          title: 'LoTW',
          body: <LotwAccountsPanel busy={online} run={runLocal} station={station} />,
          when: !listener,
        },
      ],
    },
    {
      title: translate('Radio'),
      sections: [
        {
          id: 'settings-rig',
          title: 'Hamlib · rigctld',
          body: <RigSettingsPanel data={data} busy={busy} run={run} />,
          when: usable,
        },
      ],
    },
    {
      title: translate('Programy cyfrowe'),
      sections: [
        {
          id: 'settings-wsjtx',
          title: 'WSJT-X · JTDX · MSHV',
          body: <WsjtxSettingsPanel data={data} busy={busy} run={run} />,
          when: usable,
        },
      ],
    },
    {
      title: translate('Sieć i urządzenia'),
      sections: [
        {
          id: 'settings-network',
          title: translate('Sieć i synchronizacja'),
          body: <NetworkSettingsPanel data={data} busy={busy || syncing} run={run} />,
          when: usable,
        },
        {
          id: 'settings-recovery',
          title: translate('Pakiet odzyskiwania dziennika'),
          body: data.can_invite ? (
            <RecoveryExportPanel busy={busy} />
          ) : (
            <p>{translate('Pakiet tworzy komputer, który założył dziennik — tylko on ma klucz do zabezpieczenia.')}</p>
          ),
          when: usable,
        },
      ],
    },
    {
      title: translate('Aplikacja'),
      sections: [
        { id: 'settings-appearance', title: translate('Wygląd'), body: <ThemeChoice />, when: true },
        {
          id: 'settings-updates',
          title: translate('Nowe wersje'),
          body: <UpdateSettings update={props.update} onChange={props.setUpdateCheck} onCheckNow={props.checkNow} />,
          when: true,
        },
        {
          id: 'settings-data',
          title: translate('Dane aplikacji'),
          body: (
            <>
              <p>
                <code>{data.data_path}</code>
              </p>
              <p className="hint">
                {translate(
                  'Hasła i klucze API są w systemowym magazynie kluczy — nigdy w bazie dziennika ani w synchronizacji — i dotyczą tylko tego urządzenia. Log nie jest szyfrowany przez aplikację.',
                )}
              </p>
            </>
          ),
          when: true,
        },
      ],
    },
  ];
  return groups
    .map((group) => ({
      title: group.title,
      sections: group.sections.filter((s) => s.when).map(({ id, title, body }) => ({ id, title, body })),
    }))
    .filter((group) => group.sections.length > 0);
}

// The element that scrolls the page (the workspace), or the document's.
function scroller(from: HTMLElement | null): HTMLElement {
  for (let element = from?.parentElement ?? null; element; element = element.parentElement) {
    const { overflowY } = getComputedStyle(element);
    if (overflowY === 'auto' || overflowY === 'scroll') return element;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

// The section in view: the last one whose top has reached the top of the view, or the last
// one once the page is scrolled to its end. A section near the end can never scroll up that
// far, so a link pressed stays current until the operator scrolls (wheel, keys, a press in the
// page); the page's own scrolling to the section does not move the mark, where it would have
// marked an earlier section still across the top.
export function SettingsIndex({ groups }: { groups: SettingsGroup[] }) {
  const ids = groups.flatMap((g) => g.sections.map((s) => s.id));
  const key = ids.join(' ');
  const [current, setCurrent] = useState<string | null>(ids[0] ?? null);
  const nav = useRef<HTMLElement>(null);
  const pressed = useRef(false);

  useEffect(() => {
    const order = key ? key.split(' ') : [];
    const area = scroller(nav.current);
    const whole = area === document.scrollingElement;
    const target: HTMLElement | Window = whole ? window : area;
    const follow = () => {
      if (pressed.current) return;
      const top = whole ? 0 : area.getBoundingClientRect().top;
      // Sections keep 16 px above them when scrolled to; a little more counts as reached.
      const line = top + 40;
      const atEnd = area.scrollTop + area.clientHeight >= area.scrollHeight - 2 && area.scrollTop > 0;
      let shown: string | null = order[0] ?? null;
      for (const id of order) {
        const element = document.getElementById(id);
        if (element && (atEnd || element.getBoundingClientRect().top <= line)) shown = id;
      }
      if (shown) setCurrent(shown);
    };
    const operator = () => {
      pressed.current = false;
    };
    follow();
    target.addEventListener('scroll', follow, { passive: true });
    const inputs = ['wheel', 'keydown', 'pointerdown', 'touchstart'] as const;
    for (const name of inputs) area.addEventListener(name, operator, { passive: true, capture: true });
    return () => {
      target.removeEventListener('scroll', follow);
      for (const name of inputs) area.removeEventListener(name, operator, { capture: true });
      pressed.current = false;
    };
  }, [key]);

  const jump = (event: MouseEvent, id: string) => {
    event.preventDefault();
    setCurrent(id);
    document.getElementById(id)?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
    // After the press's own events have passed the page.
    pressed.current = true;
  };

  return (
    <nav ref={nav} className="settings-index" aria-label={translate('Spis ustawień')}>
      {groups.map((group) => (
        <div key={group.title}>
          <p className="settings-index-group">{group.title}</p>
          <ul>
            {group.sections.map((section) => (
              <li key={section.id}>
                <a
                  href={`#${section.id}`}
                  aria-current={current === section.id ? 'location' : undefined}
                  onClick={(event) => jump(event, section.id)}
                >
                  {section.title}
                </a>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </nav>
  );
}

export function SettingsPage(props: SettingsPageProps) {
  const groups = settingsGroups(props);
  return (
    <div className="settings-layout">
      <SettingsIndex groups={groups} />
      <div className="settings-page">
        {groups.map((group) => (
          <div key={group.title} className="settings-group">
            <h3 className="settings-group-title">{group.title}</h3>
            {group.sections.map((section) => (
              <section key={section.id} id={section.id} className="panel tools-page" aria-labelledby={`${section.id}-heading`}>
                <h2 id={`${section.id}-heading`}>{section.title}</h2>
                {section.body}
              </section>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}
