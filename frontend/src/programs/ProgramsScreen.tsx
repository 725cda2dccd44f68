import { StubPanel } from '../stub';
import type { Request } from '../types';

export interface ProgramsScreenProps {
  busy: boolean;
  run: (request: Request) => Promise<unknown>;
  quiet: (request: Request) => Promise<unknown>;
  initial: string;
  version: number;
  onExport: () => void;
  onShow: (ids: string[], label: string) => void;
}

export function ProgramsScreen(_props: ProgramsScreenProps) {
  return <StubPanel name="ProgramsScreen" />;
}
