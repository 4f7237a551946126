import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { api, errorText } from "../api";
import { formatCourseTime, formatDueDate, roomLabel, stripHtml } from "../format";
import { useArrivalFocus } from "../screenFocus";
import { listen } from "../shell";
import { shownText } from "../shownText";
import type { ChatRoom, Course, Dashboard, SessionInfo } from "../types";

const LIST_LENGTH = 5;

interface Props {
  session: SessionInfo;
  onOpenSettings: () => void;
  onLogout: () => void;
}

function greetingName(session: SessionInfo): string {
  return session.user.firstName ?? session.user.username ?? "Bienvenue";
}

/** Rooms with unread messages, the most recently active first. */
function unreadRooms(rooms: ChatRoom[]): ChatRoom[] {
  return rooms
    .filter((room) => room.unread > 0)
    .sort((a, b) => b.lastMessageAt - a.lastMessageAt)
    .slice(0, LIST_LENGTH);
}

interface ShownCourse {
  start: string;
  end: string;
  subject: string;
  rooms: string | null;
}

interface ShownRoom {
  label: string;
  unread: number;
}

interface ShownHomework {
  subject: string;
  due: string;
  text: string;
}

/**
 * What the cards show of a dashboard, each text as it is shown (`shownText`, the fragments read
 * as plain text). Only this is kept, so the rest of a dashboard (thousands of entries, members no
 * card reads, the long texts cut here) is let go as soon as it has been read.
 */
interface Shown {
  course: ShownCourse | null;
  rooms: ShownRoom[];
  homework: ShownHomework[];
  notifications: string[];
}

function shownCourse(course: Course): ShownCourse {
  return {
    start: formatCourseTime(shownText(course.startDate)),
    end: formatCourseTime(shownText(course.endDate)),
    subject: shownText(course.subjectId ?? "Cours"),
    rooms: course.roomLabels.length > 0 ? shownText(course.roomLabels.join(", ")) : null,
  };
}

function shownOf(dashboard: Dashboard): Shown {
  return {
    course: dashboard.next_course && shownCourse(dashboard.next_course),
    rooms: unreadRooms(dashboard.chat_rooms).map((room) => ({
      label: shownText(roomLabel(room)),
      unread: room.unread,
    })),
    homework: dashboard.homework.slice(0, LIST_LENGTH).map((item) => ({
      subject: shownText(item.subject_id ?? "Devoir"),
      // Cut before it is read as a date: a date parser given megabytes copies them.
      due: formatDueDate(shownText(item.due_date)),
      text: stripHtml(item.description),
    })),
    notifications: dashboard.notifications.slice(0, LIST_LENGTH).map((item) => stripHtml(item.message ?? "")),
  };
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="card">
      <h2 className="section-title">{title}</h2>
      {children}
    </section>
  );
}

function NextCourse({ course }: { course: ShownCourse }) {
  return (
    <div className="next-course">
      <div className="next-course-time">
        {course.start} – {course.end}
      </div>
      <div className="next-course-subject">{course.subject}</div>
      {course.rooms !== null && <p className="muted small">Salle {course.rooms}</p>}
    </div>
  );
}

export function DashboardScreen({ session, onOpenSettings, onLogout }: Props) {
  const [shown, setShown] = useState<Shown | null>(null);
  const [error, setError] = useState<string | null>(null);
  const heading = useArrivalFocus<HTMLHeadingElement>();

  useEffect(() => {
    let onScreen = true;
    api.getDashboard().then(
      (answer) => {
        if (!onScreen) return;
        setShown(shownOf(answer));
        setError(null);
      },
      (reason) => onScreen && setError(errorText(reason)),
    );
    let unlisten: (() => void) | null = null;
    listen<Dashboard>("dashboard-updated", (payload) => setShown(shownOf(payload))).then(
      (stop) => (onScreen ? (unlisten = stop) : stop()),
      () => undefined,
    );
    return () => {
      onScreen = false;
      unlisten?.();
    };
  }, []);

  const rooms = shown?.rooms ?? [];
  const homework = shown?.homework ?? [];
  const notifications = shown?.notifications ?? [];

  return (
    <main className="app">
      <header className="topbar">
        <div>
          <p className="muted small">Connecté en tant que</p>
          <h1 className="title" ref={heading} tabIndex={-1}>
            {greetingName(session)}
          </h1>
        </div>
        <div className="topbar-actions">
          <button
            type="button"
            className="icon-button"
            title="Paramètres"
            aria-label="Paramètres"
            onClick={onOpenSettings}
          >
            ⚙️
          </button>
          <button
            type="button"
            className="icon-button"
            title="Déconnexion"
            aria-label="Déconnexion"
            onClick={onLogout}
          >
            ⏻
          </button>
        </div>
      </header>

      {error && <p className="error">{error}</p>}

      <Card title="Prochain cours">
        {shown?.course ? (
          <NextCourse course={shown.course} />
        ) : (
          <p className="muted">Aucun cours prévu dans les prochaines 48h.</p>
        )}
      </Card>

      <Card title="Messages">
        {rooms.length > 0 ? (
          <ul className="list">
            {rooms.map((room, index) => (
              <li className="list-item" key={index}>
                <div className="list-item-main">
                  <span className="list-item-title">{room.label}</span>
                  <span className="badge">{room.unread}</span>
                </div>
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">Aucun message non lu.</p>
        )}
      </Card>

      <Card title="Devoirs à venir">
        {homework.length > 0 ? (
          <ul className="list">
            {homework.map((item, index) => (
              <li className="list-item" key={index}>
                <div className="list-item-main">
                  <span className="list-item-title">{item.subject}</span>
                  <span className="muted small">{item.due}</span>
                </div>
                <p className="muted small list-item-desc">{item.text}</p>
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">Rien à faire pour les prochains jours.</p>
        )}
      </Card>

      <Card title="Notifications récentes">
        {notifications.length > 0 ? (
          <ul className="list">
            {notifications.map((text, index) => (
              <li className="list-item" key={index}>
                <p className="small">{text}</p>
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">Aucune notification récente.</p>
        )}
      </Card>

      <button
        type="button"
        className="button button--primary button--block"
        onClick={() => {
          api.openPelmoInBrowser().catch(() => undefined);
        }}
      >
        Ouvrir Velmora
      </button>
    </main>
  );
}
