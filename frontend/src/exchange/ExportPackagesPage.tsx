import type { Json } from '../bridge';
import { StubPanel } from '../stub';
import type { Preset, Request } from '../types';

export interface ExportPackagesPageProps {
  programs: Json[];
  presets: Preset[];
  busy: boolean;
  run: (request: Request) => Promise<unknown>;
}

export function ExportPackagesPage(_props: ExportPackagesPageProps) {
  return <StubPanel name="ExportPackagesPage" />;
}
